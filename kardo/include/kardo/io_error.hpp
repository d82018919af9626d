#pragma once
// The platform I/O error the engine carries inside `Error::Io`: a kind, the OS error
// code when there is one, and a message. Plain value; copyable; any thread.

#include <cstdint>
#include <string>

namespace kardo::io {

enum class ErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  Interrupted,
  WriteZero,
  UnexpectedEof,
  WouldBlock,
  Other,
};

// Name of the kind as shown in debug forms ("NotFound", ...).
const char* kind_name(ErrorKind kind);

class IoError {
 public:
  // An error raised by the OS: kind derived from `code` (an errno value).
  static IoError from_errno(int code);
  // An error made by the engine itself with its own message (code 0).
  static IoError custom(ErrorKind kind, std::string message);

  ErrorKind kind() const { return kind_; }
  int code() const { return code_; }  // 0 when not an OS error
  const std::string& message() const { return message_; }

  // "No such file or directory (os error 2)" for OS errors, else the message.
  std::string display() const;
  // Os { code: 2, kind: NotFound, message: "No such file or directory" } or
  // Custom { kind: Other, error: "..." }.
  std::string debug() const;

 private:
  IoError(ErrorKind kind, int code, std::string message)
      : kind_(kind), code_(code), message_(std::move(message)) {}
  ErrorKind kind_;
  int code_;
  std::string message_;
};

// Debug form of a text: quoted, with backslash, quote and control characters escaped.
std::string debug_str(const std::string& text);

}  // namespace kardo::io
