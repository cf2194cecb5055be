// The fields of the main screen (Command, Help, Status, Information) and its
// bit column, with the texts they show. They are the console's view of a
// command's exchange and of a boot transfer: each step told is drawn where and
// in the order the operator knows. They also keep, as text, what each field
// shows, so that the trace records a report without reading the screen back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/screens.h"
#include "core/exchange_view.h"
#include "core/report.h"
#include "core/services.h"
#include "core/state.h"
#include "core/text_screen.h"
#include "core/texts.h"

namespace vqr {

// `text` filled out with spaces to kFieldWidth characters (a longer text is
// kept whole).
std::string padded(std::string_view text);

class Fields : public ExchangeView {
 public:
  // The fields on `screen`. Their texts come with what they are told; they
  // read only the clock, and state.t for it.
  Fields(TextScreen& screen, Services& services, State& state);

  TextScreen& screen() { return screen_; }

  // Empties the four fields and marks every bit "X", leaving blue on light grey.
  void field_reset();
  // Writes `text`, padded, at the start of the field on `row`, in the current colours.
  void write_field(int row, std::string_view text);
  // Writes `mark` in the bit column on the row of bit n.
  void mark_bit(int n, std::string_view mark);
  // "X" in every row of the bit column: no byte to show.
  void mark_no_bits();

  // What the field on `row` shows, trailing blanks cut.
  const std::string& shown(int row) const;
  // The four fields and the bit column in one line, as the trace records them.
  std::string summary() const;

  // An exchange's steps draw the fields each step changes, in the order the
  // operator knows, with the texts of the report so far.
  void sending(unsigned char echo, const Report& so_far) override;
  void packet_sent(bool sent, const Report& so_far) override;
  void status_reply(ReplyWait end, const Report& so_far) override;
  void information_reply(ReplyWait end, const Report& so_far) override;
  void boot_started(const std::string& image) override;
  void boot_progress(const BootProgress& progress) override;
  void clock_second() override;
  // The report: the bell where it rings, the four fields and the bit column.
  void report(const Report& report) override;

 private:
  std::string& kept(int row);
  // Writes the Help field where `so_far` changed it.
  void update_help(const Report& so_far);

  TextScreen& screen_;
  Services& services_;
  State& state_;
  // What the fields show: Command, Help, Status, Information; the bit marks.
  std::array<std::string, 4> texts_;
  std::string marks_ = std::string(8, ' ');
};

}  // namespace vqr
