#include "kardo/ivec.hpp"

#include <cstring>

namespace kardo {

namespace ivec {

bool IVec::eq(Bytes a, Bytes b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

void IVec::set_inline(Bytes bytes) {
  init_inline();
  in_len_ = static_cast<std::uint8_t>(bytes.size());
  if (!bytes.empty()) std::memcpy(in_bytes_, bytes.data(), bytes.size());
}

IVec::IVec(Bytes bytes) {
  if (bytes.size() <= kInlineCap) {
    set_inline(bytes);
    return;
  }
  arc::ArcBytes buf = arc::ArcBytes::copy_from_slice(bytes);
  form_ = Form::Remote;
  in_len_ = 0;
  std::size_t len = buf.size();
  sh_ = Shared{static_cast<std::uint8_t*>(std::move(buf).into_raw()), len, 0, len};
}

IVec::IVec(arc::ArcBytes buffer) {
  if (buffer.size() <= kInlineCap) {
    set_inline(buffer.bytes());
    return;  // `buffer` releases its share here
  }
  form_ = Form::Remote;
  in_len_ = 0;
  std::size_t len = buffer.size();
  sh_ = Shared{static_cast<std::uint8_t*>(std::move(buffer).into_raw()), len, 0, len};
}

void IVec::copy_from(const IVec& other) {
  form_ = other.form_;
  in_len_ = other.in_len_;
  if (other.form_ == Form::Inline) {
    std::memcpy(in_bytes_, other.in_bytes_, kInlineCap);
  } else {
    sh_ = other.sh_;
    // One more share of the same buffer.
    arc::detail::increment(*reinterpret_cast<std::atomic<std::uint64_t>*>(sh_.block));
  }
}

IVec::IVec(const IVec& other) { copy_from(other); }

IVec::IVec(IVec&& other) noexcept {
  form_ = other.form_;
  in_len_ = other.in_len_;
  if (other.form_ == Form::Inline) {
    std::memcpy(in_bytes_, other.in_bytes_, kInlineCap);
  } else {
    sh_ = other.sh_;
    other.init_inline();
  }
}

IVec& IVec::operator=(const IVec& other) {
  if (this != &other) {
    IVec copy(other);
    *this = std::move(copy);
  }
  return *this;
}

IVec& IVec::operator=(IVec&& other) noexcept {
  if (this != &other) {
    release();
    new (this) IVec(std::move(other));
  }
  return *this;
}

void IVec::release() noexcept {
  if (form_ != Form::Inline) {
    // Hand the share back to an ArcBytes handle, whose destructor releases it.
    arc::ArcBytes::fatten(sh_.block, sh_.block_len);
    init_inline();
  }
}

arc::ArcBytes IVec::into_arc() const {
  if (form_ == Form::Remote) {
    arc::ArcBytes own = arc::ArcBytes::fatten(sh_.block, sh_.block_len);
    arc::ArcBytes copy = own;      // one more share for the caller
    (void)std::move(own).into_raw();  // ours stays with this IVec
    return copy;
  }
  return arc::ArcBytes::copy_from_slice(bytes());
}

IVec IVec::subslice(std::size_t offset, std::size_t length) const {
  if (offset > size()) fatal("assertion failed: self.len() >= slice_offset");
  if (size() - offset < length) {
    fatal("assertion failed: self.len().checked_sub(slice_offset).unwrap() >= len");
  }
  if (form_ == Form::Inline) {
    IVec out;
    out.set_inline(Bytes(in_bytes_ + offset, length));
    return out;
  }
  IVec out(*this);  // one more share
  out.form_ = Form::Subslice;
  out.sh_.off = sh_.off + offset;
  out.sh_.len = length;
  if (out.sh_.off + out.sh_.len > out.sh_.block_len) fatal("IVec::subslice: window past buffer");
  return out;
}

std::span<std::uint8_t> IVec::make_mut() {
  if (form_ == Form::Inline) return {in_bytes_, in_len_};
  auto& count = *reinterpret_cast<std::atomic<std::uint64_t>*>(sh_.block);
  if (count.load(std::memory_order_acquire) != 1) {
    arc::ArcBytes fresh = arc::ArcBytes::copy_from_slice(bytes());
    release();
    form_ = Form::Remote;
    in_len_ = 0;
    std::size_t len = fresh.size();
    sh_ = Shared{static_cast<std::uint8_t*>(std::move(fresh).into_raw()), len, 0, len};
  }
  if (sh_.off + sh_.len > sh_.block_len) fatal("IVec::make_mut: window past buffer");
  return {sh_.block + 8 + sh_.off, sh_.len};
}

std::uint64_t IVec::buffer_share_count() const {
  if (form_ == Form::Inline) return 0;
  return reinterpret_cast<std::atomic<std::uint64_t>*>(sh_.block)->load();
}

std::string debug_bytes(Bytes bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(bytes[i]);
  }
  out += ']';
  return out;
}

std::string IVec::debug() const { return debug_bytes(bytes()); }

std::size_t hash_bytes(Bytes bytes) {
  // FNV-1a over the 8 length bytes, then the bytes.
  std::uint64_t h = 0xcbf29ce484222325ull;
  std::uint64_t len = bytes.size();
  for (int i = 0; i < 8; ++i) {
    h ^= (len >> (8 * i)) & 0xff;
    h *= 0x100000001b3ull;
  }
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return static_cast<std::size_t>(h);
}

}  // namespace ivec
}  // namespace kardo
