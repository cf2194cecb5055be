// End-to-end tests of the screens' colours on a real terminal emulator (tmux,
// read back with the SGR codes of its cells): the VGA palette's values where
// the terminal shows colours by value, the terminal's own colours where it
// has only those, none with NO_COLOR; and the rows under the screens (row 25)
// in black on light grey like the rest.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contrast.h"
#include "core/colour_plan.h"
#include "core/utf8.h"
#include "main_screen.h"
#include "tmux.h"

namespace vqr::e2e {
namespace {

// A cell's look as the SGR codes before it set it: a colour is "" for the
// terminal's default, "pN" for palette or 256-colour entry N, "#RRGGBB" for a
// colour by value.
struct Look {
  std::string fg;
  std::string bg;
  bool bold = false;
  bool reverse = false;
};

// Applies one SGR sequence's parameters.
void apply_sgr(const std::string& params, Look& look) {
  std::vector<int> p;
  std::size_t at = 0;
  while (at <= params.size()) {
    const std::size_t end = std::min(params.find_first_of(";:", at), params.size());
    p.push_back(end > at ? std::stoi(params.substr(at, end - at)) : 0);
    at = end + 1;
  }
  for (std::size_t i = 0; i < p.size(); ++i) {
    const int n = p[i];
    std::string* colour = nullptr;
    if (n == 0) {
      look = Look{};
    } else if (n == 1) {
      look.bold = true;
    } else if (n == 22) {
      look.bold = false;
    } else if (n == 7) {
      look.reverse = true;
    } else if (n == 27) {
      look.reverse = false;
    } else if (n >= 30 && n <= 37) {
      look.fg = "p" + std::to_string(n - 30);
    } else if (n >= 40 && n <= 47) {
      look.bg = "p" + std::to_string(n - 40);
    } else if (n >= 90 && n <= 97) {
      look.fg = "p" + std::to_string(n - 90 + 8);
    } else if (n >= 100 && n <= 107) {
      look.bg = "p" + std::to_string(n - 100 + 8);
    } else if (n == 39) {
      look.fg.clear();
    } else if (n == 49) {
      look.bg.clear();
    } else if (n == 38 || n == 48) {
      colour = n == 38 ? &look.fg : &look.bg;
    }
    if (colour == nullptr) continue;
    if (i + 2 < p.size() && p[i + 1] == 5) {
      *colour = "p" + std::to_string(p[i + 2]);
      i += 2;
    } else if (i + 4 < p.size() && p[i + 1] == 2) {
      char text[8];
      std::snprintf(text, sizeof text, "#%02X%02X%02X", p[i + 2], p[i + 3], p[i + 4]);
      *colour = text;
      i += 4;
    }
  }
}

// Every cell of the window as tmux holds it: rows of looks, 1-based through
// at(). tmux writes a code only where the look changes, also across rows.
class Looks {
 public:
  explicit Looks(const std::vector<std::string>& rows) {
    Look look;
    for (const std::string& row : rows) {
      std::vector<Look> cells;
      for (std::size_t i = 0; i < row.size();) {
        if (row[i] == '\x1b' && i + 1 < row.size() && row[i + 1] == '[') {
          const std::size_t end = row.find_first_of("ABCDHJKmsu", i + 2);
          if (end == std::string::npos) break;
          if (row[end] == 'm') apply_sgr(row.substr(i + 2, end - i - 2), look);
          i = end + 1;
          continue;
        }
        cells.push_back(look);
        i += std::max<std::size_t>(1, utf8_length(std::string_view(row).substr(i)));
      }
      rows_.push_back(std::move(cells));
    }
  }
  Look at(int row, int col) const {
    if (row < 1 || row > static_cast<int>(rows_.size())) return {};
    const std::vector<Look>& cells = rows_[row - 1];
    return col >= 1 && col <= static_cast<int>(cells.size()) ? cells[col - 1] : Look{};
  }
  // Whether the row has `cols` cells.
  bool whole(int row, int cols) const {
    return row >= 1 && row <= static_cast<int>(rows_.size()) &&
           static_cast<int>(rows_[row - 1].size()) == cols;
  }

 private:
  std::vector<std::vector<Look>> rows_;
};

// The program in tmux with TERM=`term`, at its main screen after command 5,
// whose information byte EF gives bit 4 a 0 and the others a 1; `args`
// after the program's name (the simulated controller by default).
struct MainScreenAfterCommand {
  explicit MainScreenAfterCommand(const std::string& term, const std::string& lang = "C.UTF-8",
                                  std::vector<std::pair<std::string, std::string>> env = {},
                                  std::vector<std::string> args = {"--simulate"})
      : tmux(options(term, lang, std::move(env), std::move(args))) {}

  // The main screen, shown.
  bool main_screen() {
    if (!tmux.wait_for([&] { return tmux.shows("Схема проверки"); })) return false;
    tmux.keys({"x"});
    if (!tmux.wait_for([&] { return tmux.shows("Протокол обмена информацией"); })) return false;
    tmux.keys({"x"});
    return tmux.wait_for([&] { return tmux.shows("Время:"); });
  }

  bool reach() {
    if (!main_screen()) return false;
    tmux.keys({"5"});
    return tmux.wait_for(
        [&] { return tmux.cells(place::kInformationRow, place::kFieldColumn, 5) == "FF EF"; });
  }

  static TmuxOptions options(const std::string& term, const std::string& lang,
                             std::vector<std::pair<std::string, std::string>> env,
                             std::vector<std::string> args) {
    TmuxOptions o;
    o.command = {TEST_VQR_BINARY};
    o.command.insert(o.command.end(), args.begin(), args.end());
    o.term = term;
    o.env = std::move(env);
    o.env.insert(o.env.end(), {{"LANG", lang}, {"LC_ALL", lang}});
    return o;
  }

  Tmux tmux;
};

TEST(ColoursTest, TheScreensColoursAsTheTerminalCanShowThem) {
  struct Case {
    const char* term;
    const char* lang;
    std::string black;
    std::string grey;
    std::string blue;
    std::string green;  // light green
    std::string red;    // light red
    bool bright_as_bold;
  };
  const Case cases[] = {
      // Colours by value: the VGA palette's, or the nearest of 256.
      {"tmux-direct", "C.UTF-8", "p0", "#AAAAAA", "#0000AA", "#55FF55", "#FF5555", false},
      {"tmux-256color", "C.UTF-8", "p0", "p248", "p19", "p83", "p203", false},
      {"tmux-256color", "ru_RU.UTF-8", "p0", "p248", "p19", "p83", "p203", false},
      // The terminal's own colours where it has no more.
      {"screen-16color", "C.UTF-8", "p0", "p7", "p4", "p10", "p9", false},
      {"screen", "C.UTF-8", "p0", "p7", "p4", "p2", "p1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.lang);
    MainScreenAfterCommand main(c.term, c.lang);
    ASSERT_TRUE(main.tmux.error().empty()) << main.tmux.error();
    ASSERT_TRUE(main.reach()) << main.tmux.row(place::kInformationRow);
    const Looks looks(main.tmux.screen(true));

    auto expect_look = [&](int row, int col, const std::string& fg, bool bold,
                           const std::string& what) {
      SCOPED_TRACE(what);
      const Look look = looks.at(row, col);
      EXPECT_EQ(look.fg, fg);
      EXPECT_EQ(look.bg, c.grey);
      EXPECT_EQ(look.bold, bold);
    };
    expect_look(1, 1, c.black, false, "the frame");
    expect_look(place::kInformationRow, place::kFieldColumn, c.blue, false, "a field");
    expect_look(place::kFirstBitRow, place::kBitColumn, c.green, c.bright_as_bold,
                "a 1 in the bit column");
    expect_look(place::kFirstBitRow + 4, place::kBitColumn, c.red, c.bright_as_bold,
                "a 0 in the bit column");
    // The rows under the screen are blank in black on light grey, every cell.
    for (int row : {24, 25}) {
      SCOPED_TRACE("row " + std::to_string(row));
      ASSERT_TRUE(looks.whole(row, 80));
      int wrong = 0;
      for (int col = 1; col <= 80; ++col) {
        const Look look = looks.at(row, col);
        if (look.bg != c.grey || (row == 25 && look.fg != c.black)) {
          ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(main.tmux.row(25), std::string(80, ' '));
  }
}

// The RGB value of a colour as Looks gives it; nullopt for the terminal's
// default and its own 16, which depend on its theme.
std::optional<std::uint32_t> rgb_of(const std::string& colour) {
  if (colour.size() == 7 && colour[0] == '#') return std::stoul(colour.substr(1), nullptr, 16);
  if (colour.size() > 1 && colour[0] == 'p' && std::stoi(colour.substr(1)) >= 16) {
    return rgb_of_256(std::stoi(colour.substr(1)));
  }
  return std::nullopt;
}

// The lowest contrast ratio of a written cell (not a blank) against its
// background on the window, and where it is; 0 where a cell's colours are
// not values (the terminal's default or its own palette).
struct Lowest {
  double ratio = 100;
  int row = 0;
  int col = 0;
  int cells = 0;  // the written cells measured
};
Lowest lowest_contrast(const Tmux& tmux) {
  const Looks looks(tmux.screen(true));
  const std::vector<std::string> rows = tmux.screen(false);
  Lowest lowest;
  for (int row = 1; row <= static_cast<int>(rows.size()); ++row) {
    const std::string_view text = rows[row - 1];
    int col = 0;
    for (std::size_t at = 0; at < text.size();
         at += std::max<std::size_t>(1, utf8_length(text.substr(at)))) {
      ++col;
      if (text[at] == ' ') continue;
      const Look look = looks.at(row, col);
      const auto fg = rgb_of(look.fg);
      const auto bg = rgb_of(look.bg);
      const double ratio = fg && bg ? contrast(*fg, *bg) : 0;
      ++lowest.cells;
      if (ratio < lowest.ratio) lowest = {ratio, row, col, lowest.cells};
    }
  }
  return lowest;
}

// The contrast palette by value: every text on the screen, the frame, the
// fields (blue, and light cyan after a bit display), the bits' 1 and 0 and
// the port line's trouble, at least 4.5:1 against its dark background, as
// the terminal emulator holds the cells.
TEST(ColoursTest, EveryTextOfTheContrastPaletteIsAtLeastFourAndAHalfToOne) {
  struct Case {
    const char* term;
    const char* lang;
    std::vector<std::string> args;
    const char* black;  // the background as the terminal holds it
  };
  const Case cases[] = {
      {"tmux-direct", "C.UTF-8", {"--simulate", "--palette", "contrast"}, "#080808"},
      {"tmux-256color", "ru_RU.UTF-8", {"--simulate", "--palette=contrast"}, "p232"},
      // The port line's trouble in red, and the cable report.
      {"tmux-256color",
       "C.UTF-8",
       {"--device", "/nonexistent/ttyUSB9", "--palette", "contrast"},
       "p232"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.args[0]);
    MainScreenAfterCommand main(c.term, c.lang, {}, c.args);
    ASSERT_TRUE(main.tmux.error().empty()) << main.tmux.error();
    ASSERT_TRUE(main.main_screen());
    // Twice: the second command's field texts come in light cyan.
    for (int i = 0; i < 2; ++i) main.tmux.keys({"5"});
    const std::string after = c.args[0] == "--simulate" ? "FF EF" : "Не подключен кабель";
    ASSERT_TRUE(main.tmux.wait_for([&] { return main.tmux.shows(after); }))
        << main.tmux.row(place::kHelpRow);
    if (c.args[0] != "--simulate") {
      ASSERT_TRUE(main.tmux.wait_for([&] { return main.tmux.shows("ttyUSB9: нет устройства"); }));
    }
    const Looks looks(main.tmux.screen(true));
    EXPECT_EQ(looks.at(1, 1).bg, c.black);
    EXPECT_EQ(looks.at(25, 1).bg, c.black) << "the rows under the screens too";
    const Lowest lowest = lowest_contrast(main.tmux);
    EXPECT_GT(lowest.cells, 1000);
    EXPECT_GE(lowest.ratio, 4.5) << "at row " << lowest.row << ", column " << lowest.col << ": "
                                 << main.tmux.row(lowest.row);
  }
}

// A bench's default palette comes from TEST_VQR_PALETTE; --palette wins.
TEST(ColoursTest, ThePaletteOfTheEnvironmentAndTheOptionThatWins) {
  struct Case {
    const char* variable;
    std::vector<std::string> args;
    const char* background;
  };
  const Case cases[] = {
      {"contrast", {"--simulate"}, "p232"},
      {"contrast", {"--simulate", "--palette", "vga"}, "p248"},
      {"vga", {"--simulate", "--palette", "contrast"}, "p232"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + " " + c.args.back());
    MainScreenAfterCommand main("tmux-256color", "C.UTF-8", {{"TEST_VQR_PALETTE", c.variable}},
                                c.args);
    ASSERT_TRUE(main.tmux.error().empty()) << main.tmux.error();
    ASSERT_TRUE(main.main_screen());
    EXPECT_EQ(Looks(main.tmux.screen(true)).at(1, 1).bg, c.background);
  }
}

// NO_COLOR keeps colour away also from a terminal that shows it by value:
// reverse video, the 1 bold and the 0 not.
TEST(ColoursTest, NoColorRefusesColourByValueToo) {
  for (const char* term : {"tmux-direct", "tmux-256color"}) {
    SCOPED_TRACE(term);
    MainScreenAfterCommand main(term, "C.UTF-8", {{"NO_COLOR", "1"}});
    ASSERT_TRUE(main.tmux.error().empty()) << main.tmux.error();
    ASSERT_TRUE(main.reach());
    const Looks looks(main.tmux.screen(true));
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        const Look look = looks.at(row, col);
        ASSERT_TRUE(look.fg.empty() && look.bg.empty()) << row << "," << col;
      }
    }
    EXPECT_TRUE(looks.at(place::kFirstBitRow, place::kBitColumn).bold);
    EXPECT_TRUE(looks.at(place::kFirstBitRow, place::kBitColumn).reverse);
    EXPECT_FALSE(looks.at(place::kFirstBitRow + 4, place::kBitColumn).bold);
    EXPECT_TRUE(looks.at(1, 1).reverse);
  }
}

}  // namespace
}  // namespace vqr::e2e
