/*
 * Writes the JSON lines of a run: json_line for one command, json_summary for the whole run.
 * Members without a value are left out rather than written as null, so a reader has to test for
 * them. Nested objects and arrays are finished first and then added through json(), which does not
 * quote them.
 */
#include "app/run_json.h"

#include <utility>

#include "app/json_text.h"
#include "core/port_messages.h"
#include "core/texts.h"
#include "core/utf8.h"

namespace vqr {

namespace {

// The bits as a JSON array indexed by bit number: [bit 0, ..., bit 7].
std::string json_bits(unsigned char byte) {
  std::string text = "[";
  // Before the first mark the text is only the bracket, so a size above 1 tells that a comma is
  // due: marks x and y give [x,y].
  for (char mark : bit_marks(byte, 1)) text += std::string(text.size() > 1 ? "," : "") + mark;
  return text + "]";
}

// The bytes of `text` in hexadecimal, two upper-case digits a byte.
std::string hex_bytes(std::string_view text) {
  std::string out;
  // Taken as unsigned char so that a byte such as E9 does not turn negative where char is signed.
  for (unsigned char byte : text) out += hex_byte(byte);
  return out;
}

// The port's problem as its code and its text in the line's language; nothing
// for a port that works.
void add_port_problem(JsonObject& object, const PortProblem& problem) {
  const char* code = port_problem_code(problem);
  if (code == nullptr) return;
  object.text("reason", code).text("port_problem", port_problem_text(problem, Wording::kOperator));
}

std::string json_spread(const Spread& spread) {
  return JsonObject()
      .decimal("min", spread.min)
      .decimal("median", spread.median)
      .decimal("max", spread.max)
      .str();
}

}  // namespace

std::string json_line(const CommandRecord& r, const std::string& time) {
  JsonObject line;
  // An interrupted command shows that as its result, whatever its kind holds.
  line.text("key", std::string(1, r.key))
      .text("result", r.interrupted ? "interrupted" : kind_code(r.kind));
  if (r.status) line.text("status", reply_text(*r.status));
  if (r.status_ms) line.decimal("status_ms", *r.status_ms);
  // The bits are those of the reply's second byte, at index 1, while the text gives the reply as a
  // whole.
  if (r.information) {
    line.text("information", reply_text(*r.information))
        .json("bits", json_bits((*r.information)[1]));
  }
  if (r.information_ms) line.decimal("information_ms", *r.information_ms);
  if (r.expected) line.text("expected", hex_byte(*r.expected));
  if (r.boot) {
    line.text("image", r.boot->image);
    // A name that is not UTF-8 cannot be told from its text alone.
    if (!valid_utf8(r.boot->image)) line.text("image_hex", hex_bytes(r.boot->image));
    // A transfer that sent nothing has none of these members, so no rate or checksum is given for
    // it.
    if (boot_sent_any(*r.boot)) {
      line.integer("sent", static_cast<std::int64_t>(r.boot->sent))
          .decimal("seconds", boot_seconds(*r.boot))
          .decimal("bytes_per_second", boot_rate(*r.boot))
          .text("crc32", boot_crc_text(*r.boot));
      if (!r.boot->lines_dropped.empty()) line.text("lines_dropped", r.boot->lines_dropped);
      // Written only when false: beside a "sent" member, its absence means that the count was
      // confirmed.
      if (!r.boot->count_confirmed) line.json("count_confirmed", "false");
    }
  }
  if (!r.reason.empty()) {
    // The code is always under "reason", but the name of its text depends on the kind:
    // image_problem for the boot image, port_problem otherwise.
    line.text("reason", r.reason)
        .text(r.kind == RunKind::kBootImage ? "image_problem" : "port_problem", r.why);
  }
  line.integer("stray_bytes_dropped", r.stray_dropped);
  if (!r.report.empty()) line.text("report", r.report);
  return line.text("time", time).integer("format_version", kRunJsonFormat).str();
}

std::string json_summary(const RunRecord& record, const std::string& time) {
  const RunSummary summary = summary_of(record);
  JsonObject counts;
  counts.integer("commands", summary.commands);
  // Each kind gets a member even when its count is 0. The loop needs the enum's values to run from
  // 0 to kRunKinds - 1 without gaps, as they also index the counts.
  for (int kind = 0; kind < kRunKinds; ++kind) {
    counts.integer(kind_code(static_cast<RunKind>(kind)), summary.counts[kind]);
  }
  if (summary.status_ms) counts.json("status_ms", json_spread(*summary.status_ms));
  if (summary.information_ms) counts.json("information_ms", json_spread(*summary.information_ms));
  counts.integer("interrupted", summary.interrupted);
  counts.integer("skipped", summary.skipped).text("ended", end_code(record.end));
  if (record.signal != 0) counts.integer("interrupted_by_signal", record.signal);
  counts.text("device", record.device).text("version", record.version);
  if (!record.unit.empty()) counts.text("unit", record.unit);
  add_port_problem(counts, record.refused);
  counts.integer("exit_status", record.exit_status);
  // The time and the format version stay outside the summary object, at the same level as in
  // json_line, so a reader finds them in one place on both sorts of line and knows this one by its
  // "summary" member.
  return JsonObject()
      .json("summary", counts.str())
      .text("time", time)
      .integer("format_version", kRunJsonFormat)
      .str();
}

}  // namespace vqr
