// Puts the text screen on the real terminal through ncursesw. Owns the
// terminal session: the constructor sets the terminal up (colours, no echo,
// cursor hidden, keypad in application mode, mouse reports off) and the
// destructor gives it back as it was; a fatal signal meanwhile gives it back as far as a signal
// handler can (see platform/signals.h). Only changed cells reach the terminal.
//
// Colours are used where the terminal has them and NO_COLOR is unset or
// empty, by value where it can show them so, from the palette chosen (see
// core/colour_plan.h);
// otherwise cells are told apart by bold (or underline) and reverse video, as
// far as the terminal has them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/colour_plan.h"
#include "core/text_screen.h"

namespace vqr {

// The curses attributes that stand in for colours on a terminal without them.
struct Monochrome {
  unsigned emphasis = 0;  // bold, or underline where there is no bold
  unsigned reverse = 0;   // reverse video, where the terminal has it
};

class CursesDisplay {
 public:
  // The screens in the colours of `palette`, as far as the terminal has them.
  explicit CursesDisplay(Palette palette = Palette::kVga);
  ~CursesDisplay();
  CursesDisplay(const CursesDisplay&) = delete;
  CursesDisplay& operator=(const CursesDisplay&) = delete;

  // Shows the screen if it changed since the last call: rows 1..24, and row
  // 25 where the terminal has it; rings the bells rung since; shows or hides
  // the cursor as the screen says. A terminal smaller than 80x24 gets a
  // message instead of the screen.
  void show(const TextScreen& screen);
  // Whether the terminal is large enough for the screens (80x24), as the
  // last resize() took its size; when not, show() draws the message.
  bool screens_fit() const;
  // Takes the terminal's new size and draws everything again on the next show.
  void resize();
  // Gives the terminal back (as the destructor does) and clears it.
  void end_and_clear();
  // Gives the terminal back for a while (the program is stopped), and takes
  // it again, drawing everything on the next show.
  void suspend();
  void resume();
  // Whether the terminal could be set up (its type is known and it can place
  // the cursor); when not, show() draws nothing and problem() says why.
  bool ok() const { return started_; }
  const std::string& problem() const { return problem_; }

 private:
  void draw(const TextScreen& screen);
  void draw_too_small();
  void set_cursor(int state);
  // Ends curses' hold on the terminal (endwin), the fatal signals' rescue
  // with it, and gives the mouse modes back.
  void give_back();
  // Saves the terminal's mouse modes and turns mouse reports off.
  void take_mouse();

  std::uint64_t shown_version_ = ~std::uint64_t{0};
  int bells_rung_ = 0;
  bool ended_ = false;
  bool started_ = false;
  bool mouse_ = false;  // the terminal reports the mouse the xterm way
  std::string problem_;
  std::string rescue_;     // what a fatal signal writes to give the terminal back
  bool redraw_ = true;     // everything is drawn and repainted on the next show
  ColourPlan plan_;        // how the DOS colours are drawn
  Monochrome mono_;        // the look of cells without colours
  int cursor_state_ = -1;  // the last curs_set() value
  // The cells as curses' screen holds them since the last show.
  std::array<Cell, kColumns * kRows> drawn_{};
};

}  // namespace vqr
