// A program's terminal as an xterm would show it, through libvterm, for the
// end-to-end tests and the benchmark alike: bytes the program wrote go in,
// its rows, cells, colours, cursor and bells come out.
//
// Facts this rests on:
// - ncurses with TERM=xterm-256color sends colours as indexed SGR codes, 0..7
//   as 30-37/40-47, 8..15 as 90-97/100-107 and 16..255 as 38;5;N/48;5;N;
//   libvterm keeps them indexed, so a cell's colour is its xterm-256color
//   index.
// - libvterm answers the program's queries (cursor position, device
//   attributes) through its output; they go back to the program as typed.
#pragma once

#include <vterm.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace vqr::support {

// The colour index of a cell in the terminal's default colour.
inline constexpr int kDefaultColour = -1;

class VtermScreen {
 public:
  // `answer` takes what the terminal sends back to the program.
  VtermScreen(int rows, int cols, std::function<void(std::string_view)> answer);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  // Bytes the program wrote.
  void feed(std::string_view bytes);
  void resize(int rows, int cols);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // Row `row` (1-based), every cell as UTF-8, a blank cell as a space.
  std::string row(int row) const;
  // Cells `col`..`col + width - 1` of row `row` (1-based), as row() gives them.
  std::string cells(int row, int col, int width) const;
  // All rows, numbered, for failure messages.
  std::string dump() const;
  // Whether any row holds `text`.
  bool shows(std::string_view text) const;
  // A cell's colours as xterm palette indexes (kDefaultColour for the
  // terminal's default); row and column 1-based.
  int fg(int row, int col) const;
  int bg(int row, int col) const;
  bool bold(int row, int col) const;
  bool reverse(int row, int col) const;
  bool cursor_visible() const { return cursor_visible_; }
  // 1-based, as the program counts.
  std::pair<int, int> cursor() const;
  int bells() const { return bells_; }

 private:
  VTermScreenCell cell(int row, int col) const;
  static int on_settermprop(VTermProp prop, VTermValue* value, void* self);
  static int on_bell(void* self);
  static void on_output(const char* bytes, size_t size, void* self);

  int rows_;
  int cols_;
  std::function<void(std::string_view)> answer_;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
  int bells_ = 0;
};

}  // namespace vqr::support
