// The BIOS text screen (INT 10h) as a VT100 terminal for exactly the controls the reply drawing
// sends: CR, LF, BEL, CUU, CUF, EL, ED, IND, RI, DECSC, DECRC, DECSTBM, CUP, SGR 7 and DSR.
// Every other byte shows as its code page 437 glyph, and the last column holds back its wrap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tastpatch::platform::dos {

class DosScreen {
 public:
  // Carries out `bytes`; a cursor request (DSR) appends its report to `answers`.
  void write(std::string_view bytes, std::string& answers);

  // The text mode's size, as the BIOS keeps it.
  [[nodiscard]] static int columns();
  [[nodiscard]] static int rows();

 private:
  enum class State : std::uint8_t { kGround, kEscape, kCsi };
  static constexpr int kMaxParams = 2;

  void follow_bios();
  void byte(unsigned char c, std::string& answers);
  void escape(unsigned char c);
  void csi(unsigned char final_byte, std::string& answers);
  // The longer CSI controls: EL, ED, DECSTBM and the DSR's cursor report.
  void clear_in_row();
  void clear_below();
  void set_scroll_rows();
  void report_cursor(std::string& answers) const;
  void glyph(unsigned char c);
  void move_row(bool down);
  void clear(int row, int column, int count);
  [[nodiscard]] int param(int index, int otherwise) const;

  int rows_ = 25;
  int columns_ = 80;
  std::uint8_t page_ = 0;
  int row_ = 0;  // from 0
  int column_ = 0;
  bool pending_ = false;  // in the last column, the wrap held back
  int top_ = 0;           // the scrolling area, rows from 0
  int bottom_ = 24;       // its last row
  std::uint8_t attribute_ = 0x07;
  struct Saved {
    int row = 0;
    int column = 0;
    bool pending = false;
    std::uint8_t attribute = 0x07;
  } saved_;
  bool placed_ = false;  // row_ and column_ are where this left the BIOS cursor

  State state_ = State::kGround;
  int params_[kMaxParams] = {};
  int param_count_ = 0;
};

}  // namespace tastpatch::platform::dos
