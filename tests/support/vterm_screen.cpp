/*
 * Runs a libvterm terminal in memory and reads its screen back as text, colours and attributes.
 * feed() parses the program's bytes; while it does so, libvterm calls the static callbacks, which
 * find the object through the pointer given at construction and update the cursor flag and the
 * bell count or pass an answer on. Rows and columns are 1-based outside and 0-based in libvterm,
 * and cell() and cursor() convert between the two.
 */
#include "vterm_screen.h"

#include <cstdint>

#include "core/utf8.h"

namespace vqr::support {

namespace {

// The default is asked for first: a default colour also carries an index or RGB value, which would
// otherwise be taken for one the program chose.
int colour_index(const VTermColor& colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return kDefaultColour;
  }
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return -2;  // a true colour: the program never sends one
}

// Appends what a cell shows: its characters, a space when it is blank, and
// nothing for the right half of a wide character.
void append_cell(std::string& text, const VTermScreenCell& c) {
  if (c.chars[0] == 0) {
    text += ' ';
    return;
  }
  // libvterm marks the right half of a wide character with -1; the character itself was added with
  // its left half.
  if (c.chars[0] == static_cast<std::uint32_t>(-1)) return;
  // A cell may hold a base character and combining ones; a zero ends them unless the array is
  // full.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
    append_utf8(text, c.chars[i]);
  }
}

}  // namespace

VtermScreen::VtermScreen(int rows, int cols, std::function<void(std::string_view)> answer)
    : rows_(rows), cols_(cols), answer_(std::move(answer)) {
  vterm_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, &VtermScreen::on_output, this);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_enable_altscreen(screen_, 1);
  // libvterm keeps the address of this table and of the object, so the table is a member and the
  // class cannot be copied.
  callbacks_.settermprop = &VtermScreen::on_settermprop;
  callbacks_.bell = &VtermScreen::on_bell;
  vterm_screen_set_callbacks(screen_, &callbacks_, this);
  // Needed before the screen is used, and done after the callbacks are set so that they hear the
  // initial properties.
  vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() {
  vterm_free(vterm_);
}

void VtermScreen::feed(std::string_view bytes) {
  vterm_input_write(vterm_, bytes.data(), bytes.size());
  // Hands on damage that libvterm may still be holding back to merge.
  vterm_screen_flush_damage(screen_);
}

void VtermScreen::resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vterm_, rows, cols);
}

VTermScreenCell VtermScreen::cell(int row, int col) const {
  VTermScreenCell c{};
  // libvterm counts from 0, so row 1, column 1 here is its 0, 0.
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
  return c;
}

std::string VtermScreen::row(int row) const {
  std::string text;
  for (int col = 1; col <= cols_; ++col) {
    const VTermScreenCell c = cell(row, col);
    append_cell(text, c);
    // A wide character in column 3 has width 2, so the loop goes on at column 5.
    if (c.chars[0] != 0 && c.width > 1) col += c.width - 1;
  }
  return text;
}

// Walks cell by cell with no skip, so a range that starts on the right half of a wide character
// gets nothing for that cell. `width` counts cells, not characters or bytes.
std::string VtermScreen::cells(int row, int col, int width) const {
  std::string text;
  for (int c = col; c < col + width; ++c) append_cell(text, cell(row, c));
  return text;
}

std::string VtermScreen::dump() const {
  std::string text;
  for (int r = 1; r <= rows_; ++r) {
    if (r < 10) text += ' ';
    text += std::to_string(r) + "|" + row(r) + "|\n";
  }
  return text;
}

// Each row is searched alone, so a text that wraps onto the next row is not found.
bool VtermScreen::shows(std::string_view text) const {
  for (int r = 1; r <= rows_; ++r) {
    if (row(r).find(text) != std::string::npos) return true;
  }
  return false;
}

int VtermScreen::fg(int row, int col) const {
  return colour_index(cell(row, col).fg, true);
}

int VtermScreen::bg(int row, int col) const {
  return colour_index(cell(row, col).bg, false);
}

bool VtermScreen::bold(int row, int col) const {
  return cell(row, col).attrs.bold != 0;
}

bool VtermScreen::reverse(int row, int col) const {
  return cell(row, col).attrs.reverse != 0;
}

std::pair<int, int> VtermScreen::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return {pos.row + 1, pos.col + 1};
}

int VtermScreen::on_settermprop(VTermProp prop, VTermValue* value, void* self) {
  if (prop == VTERM_PROP_CURSORVISIBLE) {
    // Other properties are accepted and ignored.
    static_cast<VtermScreen*>(self)->cursor_visible_ = value->boolean != 0;
  }
  return 1;
}

int VtermScreen::on_bell(void* self) {
  ++static_cast<VtermScreen*>(self)->bells_;
  return 1;
}

void VtermScreen::on_output(const char* bytes, size_t size, void* self) {
  // Runs inside feed(), before it returns, so `answer_` must not be empty and should not feed this
  // screen again.
  static_cast<VtermScreen*>(self)->answer_(std::string_view(bytes, size));
}

}  // namespace vqr::support
