/*
 * Formats text, optionally turns line feeds into CR LF, buffers it and writes it to a stream or
 * file object. In textout, print formats and hands over to put, put fills buf_, and drain empties
 * it into the sink; a failure at any step ends in fail, whose flag flush reports. console passes
 * its text through report, and write picks out or err by putting_, which console::put sets around
 * that call. The errorbuf gathers characters until sync sends them to its own textout.
 */
#include "textout.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ostream>

namespace nibpak {

// In crlf mode a '\n' gains a '\r' even when it already has one: "a\r\n" is stored as "a\r\r\n".
void textout::put(const char* s, size_t n) {
  if ((os_ == nullptr && file_ == nullptr) || n == 0) return;
  if (tie_ != nullptr) tie_->flush();  // all of it, as a tied stream would
  if (!crlf_) {
    buf_.append(s, n);
  } else {
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
      if (s[i] == '\n') {
        buf_.append(s + start, i - start);
        buf_.append("\r\n", 2);
        start = i + 1;
      }
    }
    buf_.append(s + start, n - start);
  }
  if (!buffered_ || buf_.size() >= 8192) drain();
}

void textout::drain() {
  if (buf_.empty()) return;
  // Cleared so that fail does not record an errno left by some earlier call.
  errno = 0;
  if (file_ != nullptr) {
    if (!file_->write(buf_.data(), buf_.size())) fail();
  } else if (os_ != nullptr) {
    os_->write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    if (!*os_) fail();
  }
  // Dropped even after a failed write, so the same text is not tried twice.
  buf_.clear();
}

// The first error is kept; EIO stands in when errno is 0.
void textout::fail() {
  if (!bad_) error_ = errno != 0 ? errno : EIO;
  bad_ = true;
  if (os_ != nullptr) os_->clear();  // the next text is tried all the same
}

namespace {

// printf into a string; false on a format error.
bool vformat(std::string& out, const char* fmt, va_list ap) {
  va_list again;
  // The first vsnprintf uses up ap, so a second pass needs its own copy.
  va_copy(again, ap);
  char small[256];
  const int n = vsnprintf(small, sizeof small, fmt, ap);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    // One extra for the terminating NUL: 300 characters need 301, then the string is cut back to
    // 300.
    out.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&out[0], out.size(), fmt, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return n >= 0;
}

}  // namespace

// Gives an empty string on a format error.
std::string format(const char* fmt, ...) {
  std::string out;
  va_list ap;
  va_start(ap, fmt);
  vformat(out, fmt, ap);
  va_end(ap);
  return out;
}

void textout::print(const char* fmt, ...) {
  // Most texts fit the buffer on the stack: no string is made for them
  // (the statistics and the trace print a line for every value).
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  char small[256];
  const int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    put(small, static_cast<size_t>(n));
    return;
  }
  std::string text;
  if (n >= 0) {
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&text[0], text.size(), fmt, again);
    text.resize(static_cast<size_t>(n));
  }
  va_end(again);
  if (n < 0) {
    errno = EINVAL;
    fail();
    return;
  }
  put(text);
}

// bad_ stays set, so one failed write makes later calls return false too.
bool textout::flush() {
  drain();
  if (os_ != nullptr) {
    errno = 0;
    os_->flush();
    if (!*os_) fail();
  }
  return !bad_;
}

console::console(std::ostream* out_, std::ostream* err_, std::istream* in_, bool bufferout)
    : out(out_, true, bufferout), err(err_, true), in(in_) {
  // Makes err flush out before taking text, which keeps the two in order.
  err.tie(&out);
}

void console::put(stream to, std::string_view text) {
  putting_ = to == standardoutput ? &out : &err;
  report.put(text);
  putting_ = nullptr;
}

void console::print(stream to, const char* fmt, ...) {
  std::string text;
  va_list ap;
  va_start(ap, fmt);
  const bool ok = vformat(text, fmt, ap);
  va_end(ap);
  if (!ok) {
    errno = EINVAL;
    (to == standardoutput ? out : err).fail();
    return;
  }
  put(to, text);
}

namespace {

// A line the reporter ended with CR LF, as the run's own text ends it: "\n".
std::string_view ownline(std::string_view text, std::string& line) {
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return text;
  line.assign(text.data(), text.size() - 2);
  line += '\n';
  // This view points into line, which must outlive it.
  return line;
}

}  // namespace

bool console::write(std::string_view text) {
  if (putting_ != nullptr) {
    putting_->put(text.data(), text.size());
  } else {
    std::string line;
    const std::string_view own = ownline(text, line);
    err.put(own.data(), own.size());
  }
  return true;
}

console::errorbuf::int_type console::errorbuf::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) pending += traits_type::to_char_type(c);
  return traits_type::not_eof(c);
}

std::streamsize console::errorbuf::xsputn(const char* s, std::streamsize n) {
  pending.append(s, static_cast<size_t>(n));
  return n;
}

// Sending everything gathered as one text lets ownline see a CR LF that arrived in pieces.
int console::errorbuf::sync() {
  if (pending.empty()) return 0;
  std::string line;
  const std::string_view own = ownline(pending, line);
  to.put(own.data(), own.size());
  pending.clear();
  return 0;
}

}  // namespace nibpak
