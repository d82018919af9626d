/*
 * Turns errno values and caller-built messages into an IoError and renders it in two forms, a
 * plain sentence for display and a quoted, escaped structure for debugging, with a nonzero code
 * marking the errors that came from the OS.
 */
#include "kardo/io_error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kardo::io {

const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::PermissionDenied: return "PermissionDenied";
    case ErrorKind::AlreadyExists: return "AlreadyExists";
    case ErrorKind::InvalidInput: return "InvalidInput";
    case ErrorKind::InvalidData: return "InvalidData";
    case ErrorKind::Interrupted: return "Interrupted";
    case ErrorKind::WriteZero: return "WriteZero";
    case ErrorKind::UnexpectedEof: return "UnexpectedEof";
    case ErrorKind::WouldBlock: return "WouldBlock";
    case ErrorKind::Other: return "Other";
  }
  // Reached only when the value matches no enumerator; without a default label, compilers can warn
  // about a kind added but not named here.
  return "Other";
}

static ErrorKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT: return ErrorKind::NotFound;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EINVAL: return ErrorKind::InvalidInput;
    case EINTR: return ErrorKind::Interrupted;
    // On Linux EAGAIN has the same value, so it lands here too, and a separate case for it would
    // not compile.
    case EWOULDBLOCK: return ErrorKind::WouldBlock;
    default: return ErrorKind::Other;
  }
}

IoError IoError::from_errno(int code) {
  char buf[256];
  // The GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  // The text may point into buf, so it must be copied before this function returns.
  return IoError(kind_of_errno(code), code, text);
}

IoError IoError::custom(ErrorKind kind, std::string message) {
  // Code 0 makes display() and debug() leave out the OS code.
  return IoError(kind, 0, std::move(message));
}

std::string IoError::display() const {
  // ENOENT, code 2, gives "No such file or directory (os error 2)".
  if (code_ != 0) return message_ + " (os error " + std::to_string(code_) + ")";
  return message_;
}

std::string IoError::debug() const {
  if (code_ != 0) {
    return "Os { code: " + std::to_string(code_) + ", kind: " + kind_name(kind_) +
           ", message: " + debug_str(message_) + " }";
  }
  return std::string("Custom { kind: ") + kind_name(kind_) + ", error: " + debug_str(message_) +
         " }";
}

std::string debug_str(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up, such as UTF-8 sequences, pass through unchanged; as
  // negative chars they would test below 0x20 and be escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u{%x}", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace kardo::io
