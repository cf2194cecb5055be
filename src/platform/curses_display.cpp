#include "platform/curses_display.h"

#include <curses.h>
#include <sys/ioctl.h>
#include <termcap.h>  // tputs, without the capability macros of <term.h>
#include <termios.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/messages.h"
#include "platform/signals.h"

namespace vqr {
namespace {

constexpr int kMinRows = 24;  // the screens use rows 1..24; row 25 stays blank

// Every foreground on each of the 8 backgrounds.
int pair_count(const ColourPlan& plan) {
  return plan.foregrounds * 8;
}

int pair_index(unsigned char attr, const ColourPlan& plan) {
  return background_of(attr) * plan.foregrounds + foreground_of(attr) % plan.foregrounds;
}

static_assert(sizeof(attr_t) <= sizeof(unsigned), "Monochrome keeps curses attributes");

// The colours every screen is painted in, black on light grey, are pair 0:
// ncurses puts the terminal back into pair 0 at the end of every update, so
// an update that writes only cells in these colours (the clock's second)
// costs no colour codes at all, neither before its characters nor after.
constexpr unsigned char kPairZeroAttribute = attribute(kBlack, kLightGrey);

// The pair of a DOS attribute: the pairs counted on from the screens' one.
int pair_number(unsigned char attr, const ColourPlan& plan) {
  const int count = pair_count(plan);
  return (pair_index(attr, plan) - pair_index(kPairZeroAttribute, plan) + count) % count;
}

struct Look {
  attr_t attrs;
  short pair;
};

// Without colours a cell is told by its lightness, as on a monochrome
// monitor: the foregrounds lighter than the light grey of ordinary text
// (light green, light cyan, yellow, white) are emphasised, and a light grey
// background is reverse video. The bit column's 1 (light green) then stands
// out from its 0 (light red) beyond the digit.
constexpr bool kLightForeground[16] = {false, false, false, false, false, false, false, false,
                                       false, false, true,  true,  false, false, true,  true};

// The curses attributes and pair of a DOS attribute.
Look look_of(unsigned char attr, const ColourPlan& plan, const Monochrome& mono) {
  if (plan.kind == ColourPlan::Kind::kNone) {
    attr_t attrs = background_of(attr) != kBlack ? mono.reverse : attr_t{A_NORMAL};
    if (kLightForeground[foreground_of(attr)]) {
      // Without bold or underline, emphasis turns the reverse video round.
      attrs = mono.emphasis != A_NORMAL ? attrs | mono.emphasis : attrs ^ mono.reverse;
    }
    return {attrs, 0};
  }
  const bool bright = foreground_of(plan.drawn(attr)) >= 8;
  const attr_t attrs = (plan.kind == ColourPlan::Kind::kBold8 && bright) ? A_BOLD : A_NORMAL;
  return {attrs, static_cast<short>(pair_number(attr, plan))};
}

// NO_COLOR set to anything but the empty string asks for no colour
// (no-color.org).
bool colour_refused() {
  const char* no_color = std::getenv("NO_COLOR");
  return no_color != nullptr && no_color[0] != '\0';
}

int put_stdout(int ch) {
  return std::putchar(ch);
}

std::string* g_collected = nullptr;

int collect(int ch) {
  g_collected->push_back(static_cast<char>(ch));
  return ch;
}

// What gives the terminal back where curses cannot: the colours and
// attributes off, the cursor shown, the keypad out of application mode and
// the terminal's own screen back, as far as the terminal has each.
std::string rescue_bytes() {
  std::string bytes;
  g_collected = &bytes;
  for (const char* name : {"sgr0", "op", "cnorm", "rmkx", "rmcup"}) {
    const char* value = tigetstr(name);
    if (value != nullptr && value != reinterpret_cast<char*>(-1)) tputs(value, 1, collect);
  }
  g_collected = nullptr;
  return bytes;
}

// The xterm sequence that does `action` to the mouse modes in which a
// terminal reports clicks and moves (X10, normal, highlight, button-event and
// any-event tracking): 's' saves them, 'l' turns them off, 'r' puts them back
// as saved (a terminal that keeps no saved modes leaves them off).
std::string mouse_modes(char action) {
  return std::string("\x1b[?9;1000;1001;1002;1003") + action;
}

// Whether the terminal reports the mouse the xterm way: its description has
// the mouse key.
bool reports_mouse() {
  const char* mouse_key = tigetstr("kmous");
  return mouse_key != nullptr && mouse_key != reinterpret_cast<char*>(-1);
}

// The terminal's settings now, before curses changes them; false if it has
// none (not a terminal).
bool terminal_settings(termios& settings) {
  return tcgetattr(fileno(stdout), &settings) == 0;
}

}  // namespace

CursesDisplay::CursesDisplay(Palette palette) {
  termios shell{};
  const bool rescue = terminal_settings(shell);
  if (newterm(nullptr, stdout, stdin) == nullptr) {
    problem_ = _("unknown terminal type");
    return;
  }
  // A terminal that cannot move the cursor (TERM=dumb) would only ever show
  // a blank screen.
  const char* cursor_address = tigetstr("cup");
  if (cursor_address == nullptr || cursor_address == reinterpret_cast<char*>(-1)) {
    endwin();
    problem_ = _("the terminal cannot place the cursor");
    return;
  }
  started_ = true;
  mouse_ = reports_mouse();
  rescue_ = rescue_bytes();
  if (mouse_) rescue_ += mouse_modes('r');
  if (rescue) arm_terminal_rescue(fileno(stdout), shell, rescue_);
  const chtype supported = termattrs();
  mono_.reverse = (supported & A_REVERSE) ? A_REVERSE : A_NORMAL;
  mono_.emphasis = (supported & A_BOLD)        ? A_BOLD
                   : (supported & A_UNDERLINE) ? A_UNDERLINE
                                               : A_NORMAL;
  TerminalColours terminal;
  terminal.refused = colour_refused();
  if (!terminal.refused && has_colors() && start_color() == OK) {
    terminal.colours = COLORS;
    terminal.pairs = COLOR_PAIRS;
  }
  plan_ = plan_colours(terminal, palette);
  if (plan_.kind != ColourPlan::Kind::kNone) {
    // Pair 0 cannot be set like the others: it is the colours that ncurses
    // is told the terminal's default is. What lies outside the 80x25 screen
    // on a larger terminal is painted in them too.
    // Each pair holds the colours its DOS attribute is drawn in.
    auto colours = [&](unsigned char attr) {
      const unsigned char drawn = plan_.drawn(attr);
      return std::pair{plan_.colour[foreground_of(drawn)], plan_.colour[background_of(drawn)]};
    };
    const auto [fg_zero, bg_zero] = colours(kPairZeroAttribute);
    assume_default_colors(fg_zero, bg_zero);
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < plan_.foregrounds; ++fg) {
        const int number = pair_number(attribute(fg, bg), plan_);
        const auto [fg_colour, bg_colour] = colours(attribute(fg, bg));
        if (number != 0) init_extended_pair(number, fg_colour, bg_colour);
      }
    }
  }
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  // Input is read elsewhere; pending input must not hold back an update.
  typeahead(-1);
  set_cursor(0);
  // Until curses has once come back from endwin, it sends its output at
  // every cursor move inside an update, so that one update of the bit column
  // was a dozen writes; from then on an update is one write.
  endwin();
  // The program reads the keys itself; this only puts the keypad in
  // application mode, so that its keys differ from the main keyboard's (the
  // keypad's 0 is no boot command). After the endwin above, which turns it
  // off: curses keeps it on when it comes back from there at the first
  // update, and the endwin at the end turns it off again.
  keypad(stdscr, TRUE);
  take_mouse();
}

CursesDisplay::~CursesDisplay() {
  if (started_ && !ended_) give_back();
}

void CursesDisplay::give_back() {
  disarm_terminal_rescue();
  endwin();
  if (mouse_) {
    std::fputs(mouse_modes('r').c_str(), stdout);
    std::fflush(stdout);
  }
}

// A click must not reach the program as keys: an earlier program may have
// left the terminal reporting the mouse.
void CursesDisplay::take_mouse() {
  if (!mouse_) return;
  std::fputs((mouse_modes('s') + mouse_modes('l')).c_str(), stdout);
  std::fflush(stdout);
}

void CursesDisplay::show(const TextScreen& screen) {
  if (!started_ || ended_) return;
  if (!redraw_ && screen.version() == shown_version_) return;
  shown_version_ = screen.version();
  for (; bells_rung_ < screen.bells(); ++bells_rung_) beep();
  if (!screens_fit()) {
    if (redraw_) draw_too_small();
    redraw_ = false;
    return;
  }
  draw(screen);
}

bool CursesDisplay::screens_fit() const {
  return COLS >= kColumns && LINES >= kMinRows;
}

void CursesDisplay::resize() {
  if (!started_ || ended_) return;
  winsize size{};
  if (ioctl(fileno(stdout), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
  redraw_ = true;
}

void CursesDisplay::suspend() {
  if (!started_ || ended_) return;
  give_back();
  std::fflush(stdout);
}

void CursesDisplay::resume() {
  if (!started_ || ended_) return;
  // What the operator set in the terminal meanwhile (stty) is what the end
  // gives back; the next update takes the program's settings again.
  def_shell_mode();
  if (termios shell{}; terminal_settings(shell))
    arm_terminal_rescue(fileno(stdout), shell, rescue_);
  // The endwin of suspend() turned the keypad's application mode off, and
  // the mouse modes are back as they were.
  keypad(stdscr, TRUE);
  take_mouse();
  // The size may have changed while the program was stopped.
  resize();
}

void CursesDisplay::end_and_clear() {
  if (!started_) return;
  if (!ended_) give_back();
  ended_ = true;
  // endwin leaves the terminal's own screen as it was; clear it as the
  // program's exit does.
  const char* clear_screen = tigetstr("clear");
  if (clear_screen != nullptr && clear_screen != reinterpret_cast<char*>(-1)) {
    tputs(clear_screen, 1, put_stdout);
  }
  std::fflush(stdout);
}

// Puts the cells that changed since the last show into curses' screen, or
// every cell after a resize; curses sends only what differs from the terminal.
void CursesDisplay::draw(const TextScreen& screen) {
  const bool all = redraw_;
  if (redraw_) {
    erase();
    clearok(curscr, TRUE);
    redraw_ = false;
  }
  const bool hide = !screen.cursor_visible() || screen.wherey() > LINES;
  if (hide) set_cursor(0);
  const int rows = LINES >= kRows ? kRows : kMinRows;
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = screen.cell(column, row);
      Cell& drawn = drawn_[(row - 1) * kColumns + (column - 1)];
      if (!all && cell.ch == drawn.ch && cell.attr == drawn.attr) continue;
      drawn = cell;
      const Look look = look_of(cell.attr, plan_, mono_);
      // A control character would break the row; it shows as a blank.
      const char32_t ch = (cell.ch < 0x20 || (cell.ch >= 0x7F && cell.ch < 0xA0)) ? U' ' : cell.ch;
      const wchar_t text[2] = {static_cast<wchar_t>(ch), L'\0'};
      cchar_t out;
      setcchar(&out, text, look.attrs, look.pair, nullptr);
      // The bottom right cell of an 80x25 terminal reports an error, but is
      // drawn.
      mvadd_wch(row - 1, column - 1, &out);
    }
  }
  // A hidden cursor is not moved to its place after each update: the clock's
  // second then costs only its digit.
  leaveok(stdscr, hide ? TRUE : FALSE);
  move(screen.wherey() - 1, screen.wherex() - 1);
  if (!hide) set_cursor(1);
  refresh();
}

void CursesDisplay::draw_too_small() {
  erase();
  clearok(curscr, TRUE);
  set_cursor(0);
  const std::string message =
      formatted(_("The terminal is too small: it needs at least %dx%d, it has %dx%d"), kColumns,
                kMinRows, COLS, LINES);
  const Look look = look_of(attribute(kLightGrey, kBlack), plan_, mono_);
  attr_set(look.attrs, look.pair, nullptr);
  mvaddstr(0, 0, message.c_str());
  attr_set(A_NORMAL, 0, nullptr);
  refresh();
}

void CursesDisplay::set_cursor(int state) {
  if (state == cursor_state_) return;
  curs_set(state);
  cursor_state_ = state;
}

}  // namespace vqr
