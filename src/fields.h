// Writing the fields of the main screen and the report shape that the invalid
// command and the boot transfer share.
#pragma once

#include <string>
#include <string_view>

#include "console/screens.h"
#include "vqr.h"

namespace vqr {

// The screen cells a UTF-8 text takes: one per character.
int characters(std::string_view text);
// `text` filled out with spaces to kFieldWidth characters (a longer text is
// kept whole).
std::string padded(std::string_view text);
// Writes `text`, padded, at the start of the field on `row`, in the current colours.
void write_field(Vqr& vqr, int row, std::string_view text);
// Writes `mark` in the bit column on the row of bit n.
void mark_bit(Vqr& vqr, int n, std::string_view mark);
// "X" in every row of the bit column: no byte to show.
void mark_no_bits(Vqr& vqr);
// The bell, the two texts in the Command and Help fields, the Status and
// Information fields blanked, and X in every row of the bit column.
void field_report(Vqr& vqr, std::string_view command_text, std::string_view help_text);
// What a field shows: its 32 cells, trailing blanks cut.
std::string field_text(const TextScreen& screen, int row);
// The four fields and the bit column in one line, as the trace records them.
std::string fields_summary(const TextScreen& screen);
// The cable report's text for the chosen port.
std::string cable_text(const Vqr& vqr);

}  // namespace vqr
