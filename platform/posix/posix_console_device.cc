#include "platform/posix/posix_console_device.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/cp437.h"
#include "platform/posix/posix_terminal.h"
#include "platform/posix/retry.h"
#include "platform/posix/write_all.h"
#include "platform/utf8.h"

namespace tastpatch::platform::posix {
namespace {

constexpr char kUnknownGlyph[] = "?";

// NOLINTNEXTLINE(performance-no-int-to-ptr): (iconv_t)-1 is iconv_open's failure, by its API
iconv_t no_converter() { return reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)); }

bool names_utf8(std::string name) {
  std::erase(name, '-');
  std::ranges::transform(name, name.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name == "UTF8";
}

}  // namespace

// The locale is kept to itself and switched in only around a conversion, so
// the process's own locale stays "C".
struct PosixConsoleDevice::Charset {
  locale_t locale{};
  std::string name = "ANSI_X3.4-1968";
  bool utf8 = false;
  iconv_t converter = no_converter();

  explicit Charset(const std::string& locale_name) {
    locale = newlocale(LC_CTYPE_MASK, locale_name.c_str(), locale_t{});
    if (locale == locale_t{}) locale = newlocale(LC_CTYPE_MASK, "C", locale_t{});
    if (locale != locale_t{}) name = nl_langinfo_l(CODESET, locale);
    utf8 = names_utf8(name);
    if (utf8) return;
    converter = iconv_open((name + "//TRANSLIT").c_str(), "UTF-8");
    if (converter == no_converter()) converter = iconv_open(name.c_str(), "UTF-8");
  }
  Charset(const Charset&) = delete;
  Charset& operator=(const Charset&) = delete;
  ~Charset() {
    if (converter != no_converter()) iconv_close(converter);
    if (locale != locale_t{}) freelocale(locale);
  }

  [[nodiscard]] std::string convert(char32_t code_point) {
    if (converter == no_converter()) return kUnknownGlyph;
    // The transliteration tables are those of the thread's locale.
    const locale_t previous = locale != locale_t{} ? uselocale(locale) : locale_t{};
    std::string glyph = convert_in_locale(code_point);
    if (previous != locale_t{}) uselocale(previous);
    return glyph;
  }

 private:
  [[nodiscard]] std::string convert_in_locale(char32_t code_point) {
    std::string in = utf8_encode(code_point);
    char out[32];
    char* in_next = in.data();
    std::size_t in_left = in.size();
    char* out_next = out;
    std::size_t out_left = sizeof out;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter, &in_next, &in_left, &out_next, &out_left) ==
            static_cast<std::size_t>(-1) ||
        in_left != 0) {
      return kUnknownGlyph;
    }
    iconv(converter, nullptr, nullptr, &out_next, &out_left);
    const std::string glyph(out, out_next);
    return is_one_column(glyph) ? glyph : kUnknownGlyph;
  }

  // The console counts one column a byte: a transliteration to several
  // characters ("ss", "1/2") or a wide one would put it out of step.
  [[nodiscard]] static bool is_one_column(const std::string& glyph) {
    if (glyph.empty()) return false;
    mbstate_t state{};
    wchar_t wide = 0;
    const std::size_t length = mbrtowc(&wide, glyph.data(), glyph.size(), &state);
    return length == glyph.size() && wcwidth(wide) == 1;
  }
};

PosixConsoleDevice::PosixConsoleDevice() : PosixConsoleDevice(PosixConsoleOptions{}) {}

PosixConsoleDevice::PosixConsoleDevice(const PosixConsoleOptions& options)
    : locale_(options.locale), input_fd_(options.input_fd), output_fd_(options.output_fd) {}

// Made when first asked for, inside the run, where running out of memory is reported.
PosixConsoleDevice::Charset& PosixConsoleDevice::charset_now() const {
  if (!charset_) charset_ = std::make_unique<Charset>(locale_);
  return *charset_;
}

PosixConsoleDevice::~PosixConsoleDevice() {
  if (terminal_fd_ >= 0) close(terminal_fd_);
}

bool PosixConsoleDevice::is_console(StandardHandle handle) {
  const int fd = handle == StandardHandle::kInput ? input_fd_ : output_fd_;
  if (fd == terminal::kFd) return terminal::input_is_terminal();
  return isatty(fd) == 1;
}

bool PosixConsoleDevice::window_size(::winsize& size) const {
  const auto ask = [&size](int fd) {
    return retry_on_eintr([&] { return ioctl(fd, TIOCGWINSZ, &size); }) == 0;
  };
  return ask(output_fd_) || ask(input_fd_);
}

int PosixConsoleDevice::screen_columns() {
  winsize size{};
  return window_size(size) ? size.ws_col : 0;
}

int PosixConsoleDevice::screen_rows() {
  winsize size{};
  return window_size(size) ? size.ws_row : 0;
}

bool PosixConsoleDevice::utf8() { return charset_now().utf8; }

std::string PosixConsoleDevice::screen_glyph(char32_t code_point) {
  if (!is_drawable(code_point)) return kUnknownGlyph;
  if (code_point < 0x7F) return std::string(1, static_cast<char>(code_point));
  Charset& charset = charset_now();
  if (charset.utf8) return utf8_encode(code_point);
  return charset.convert(code_point);
}

void PosixConsoleDevice::show_text(std::string_view& text, std::string& spelled) {
  if (charset_now().utf8) return;
  spelled.clear();
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const std::string_view letters = german_spelling(byte);
    // An ASCII glyph ("?", or "u" for ü) only stands in for the letter.
    if (!letters.empty() &&
        static_cast<unsigned char>(screen_glyph(cp437_to_unicode(byte))[0]) < 0x80) {
      spelled += letters;
    } else {
      spelled += c;
    }
  }
  text = spelled;
}

// A full disk, a closed pipe, a full pipe left non-blocking or a vanished terminal is
// not noticed: the program goes on.
void PosixConsoleDevice::write_output(std::string_view bytes) {
  (void)write_all(output_fd_, bytes);
}

void PosixConsoleDevice::write_terminal(std::string_view bytes) {
  if (isatty(output_fd_) == 1) {
    (void)write_all(output_fd_, bytes);
    return;
  }
  if (!terminal_tried_) {
    terminal_tried_ = true;
    terminal_fd_ = retry_on_eintr([] { return open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC); });
  }
  if (terminal_fd_ >= 0) (void)write_all(terminal_fd_, bytes);
}

const std::string& PosixConsoleDevice::charset() const { return charset_now().name; }

}  // namespace tastpatch::platform::posix
