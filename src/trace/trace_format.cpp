/*
 * Writes the header line of a trace, and reads a whole trace back into its header and lines.
 * parse_trace() cuts the text at line feeds, takes a header from the first line if there is one,
 * and gives the other lines to parse_line(), which sorts them into notes, boot transfers, sent
 * bytes and received bytes. The first line that fails ends the parse with its number and the
 * reason. traced_exchanges() works on the parsed result and joins each packet with the replies
 * that came after it.
 */
#include "trace/trace_format.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

#include "core/escaped.h"
#include "core/line_setting.h"
#include "core/messages.h"

namespace vqr {

namespace {

// The blank at the end is part of it, so the version's digits start right behind.
constexpr std::string_view kMagic = "test_vqr trace ";

// The header's fields, in the order they are written.
struct Field {
  std::string_view name;
  // A pointer to member, so that header_line() reads and parse_header_fields() fills the same
  // string through one table entry.
  std::string TraceHeader::*value;
};
// An entry added here is written and also required: parse_header_fields() refuses a header that
// lacks any of these names.
constexpr std::array<Field, 6> kFields = {{{"time", &TraceHeader::time},
                                           {"port", &TraceHeader::port},
                                           {"device", &TraceHeader::device},
                                           {"version", &TraceHeader::version},
                                           {"line", &TraceHeader::line},
                                           {"unit", &TraceHeader::unit}}};

const Field* field_named(std::string_view name) {
  for (const Field& field : kFields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// No stamp or delay of a trace is longer than this (some 31 years), so that
// the times of a line add up without overflow.
constexpr std::uint64_t kLongestMs = 1'000'000'000'000;

// Takes capitals only, as "%02X" prints them; a byte written "0a" is refused.
int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Undoes the escapes \\, \t, \n and \xHH, so that "a\x41b" gives "aAb"; any other escape, or one
// cut short, gives nullopt.
std::optional<std::string> unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i >= value.size()) return std::nullopt;
    switch (value[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'x': {
        // Here i stands on the 'x' and two digits must follow: "\x41" has size 4 and passes with i
        // + 2 = 3, while "\x4" has size 3 and is refused.
        if (i + 2 >= value.size()) return std::nullopt;
        const int high = hex_digit(value[i + 1]);
        const int low = hex_digit(value[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        // Leaves i on the second digit; the loop's own step moves past it.
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Digits as a number; nullopt when there are too many for one.
std::optional<std::uint64_t> number_of(std::string_view digits) {
  // Fifteen digits stay below 10^15, so the sum cannot overflow 64 bits. Leading zeros count
  // towards the limit, and a sign or a blank is refused.
  if (!all_digits(digits) || digits.size() > 15) return std::nullopt;
  std::uint64_t n = 0;
  for (const char ch : digits) n = n * 10 + static_cast<std::uint64_t>(ch - '0');
  return n;
}

// In an optional, a Failure present means the parse failed and nullopt means it went well, the
// reverse of the optionals here that carry a value.
struct Failure {
  std::string what;
};

// "ms.uuu" after the leading blanks.
std::optional<TraceDuration> stamp_of(std::string_view text) {
  // Exactly three digits must follow the point, so that they count as microseconds: "1234.567"
  // gives 1234 * 1000 + 567 = 1234567.
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos || text.size() - point - 1 != 3) return std::nullopt;
  const auto ms = number_of(text.substr(0, point));
  const auto us = number_of(text.substr(point + 1));
  if (!ms || !us || *ms > kLongestMs) return std::nullopt;
  return TraceDuration(static_cast<TraceDuration::rep>(*ms * 1000 + *us));
}

// Adds `byte`, which came `at`, after the bytes and steps before it.
void add_byte(std::vector<unsigned char>& bytes, TimeSteps& steps, unsigned char byte,
              TraceDuration at) {
  // A step is stored only where the time changes, with the index of its first byte, so
  // bytes.size() is read before the byte goes in. "FF [+50 ms] 00 01" gives two steps: from 0 at 0
  // ms and from 1 at 50 ms.
  if (steps.empty() || steps.back().at != at) steps.push_back({bytes.size(), at});
  bytes.push_back(byte);
}

// "FF [+50 ms] 00 ...": the bytes and their times after the first, read
// token by token, so that a line of millions of bytes takes a byte each.
bool parse_bytes(std::string_view list, TraceLine& line) {
  line.bytes.reserve(list.size() / 3 + 1);  // "FF " a byte
  std::uint64_t offset_ms = 0;
  // Takes the text up to the next blank and drops that blank. Two blanks in a row yield an empty
  // token, which fails below as a byte.
  auto next_token = [&list]() {
    const std::size_t end = std::min(list.find(' '), list.size());
    const std::string_view token = list.substr(0, end);
    list.remove_prefix(std::min(end + 1, list.size()));
    return token;
  };
  for (bool more = true; more;) {
    // Asked before the token is taken: a blank at the very end still promises another token, which
    // comes out empty and makes the line fail.
    more = list.find(' ') != std::string_view::npos;
    const std::string_view token = next_token();
    // A gap, "[+N" "ms]", stands between two bytes.
    if (token.starts_with("[+") && !line.bytes.empty() && more) {
      // Also asked before "ms]" is taken, so that a list cannot end in a gap.
      const bool byte_follows = list.find(' ') != std::string_view::npos;
      if (next_token() != "ms]" || !byte_follows) return false;
      const auto ms = number_of(token.substr(2));
      // offset_ms never passes kLongestMs, so the subtraction cannot wrap, and the limit holds for
      // the sum of the gaps, not just for each one.
      if (!ms || *ms > kLongestMs - offset_ms) return false;
      // Gaps add up: "FF [+50 ms] 00 [+20 ms] 01" puts the bytes at 0, 50 and 70 ms after the
      // line's stamp.
      offset_ms += *ms;
      continue;
    }
    if (token.size() != 2 || hex_digit(token[0]) < 0 || hex_digit(token[1]) < 0) return false;
    add_byte(line.bytes, line.offsets,
             static_cast<unsigned char>(hex_digit(token[0]) * 16 + hex_digit(token[1])),
             std::chrono::milliseconds(static_cast<std::int64_t>(offset_ms)));
  }
  line.bytes.shrink_to_fit();
  return !line.bytes.empty();
}

// One line after the header; a Failure says why it is none of the kinds.
std::optional<Failure> parse_line(std::string_view text, TraceLine& line) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return Failure{_("an empty line")};
  const std::size_t stamp_end = text.find(' ', first);
  if (stamp_end == std::string_view::npos) return Failure{_("not a line of a trace")};
  const auto at = stamp_of(text.substr(first, stamp_end - first));
  if (!at) return Failure{_("not a line of a trace: it does not start with a time stamp")};
  line.at = *at;
  // Keeps the blank behind the stamp, which the tests below count on: three blanks open a note, "
  // > " or " < " a byte line.
  std::string_view rest = text.substr(stamp_end);
  if (rest.starts_with("   ") && rest.size() > 3 && rest[3] != ' ') {
    line.kind = TraceLine::Kind::kNote;
    line.text = std::string(rest.substr(3));
    return std::nullopt;
  }
  if (!(rest.starts_with(" > ") || rest.starts_with(" < ")))
    return Failure{_("not a line of a trace")};
  const bool sent = rest[1] == '>';
  rest.remove_prefix(3);
  // Bytes stand one blank apart, so the first run of three ends the list; further runs belong to
  // the label, which must not be empty.
  const std::size_t label_at = rest.find("   ");
  if (label_at == std::string_view::npos || label_at + 3 >= rest.size())
    return Failure{_("a byte line without its label")};
  const std::string_view list = rest.substr(0, label_at);
  line.text = std::string(rest.substr(label_at + 3));
  constexpr std::string_view kBootTail = " bytes, CRC-32 ";
  // The label must match exactly. Bytes received "during the boot transfer" are read as an
  // ordinary byte line.
  if (sent && line.text == "boot transfer") {
    // "4096 bytes, CRC-32 0012ABCD" splits into the count 4096 and the eight digits after the
    // tail.
    const std::size_t tail = list.find(kBootTail);
    const auto count =
        tail == std::string_view::npos ? std::nullopt : number_of(list.substr(0, tail));
    const std::string_view crc =
        tail == std::string_view::npos ? std::string_view() : list.substr(tail + kBootTail.size());
    if (!count || crc.size() != 8 ||
        !std::all_of(crc.begin(), crc.end(), [](char ch) { return hex_digit(ch) >= 0; })) {
      return Failure{_("a boot transfer line without its count and CRC-32")};
    }
    line.kind = TraceLine::Kind::kBoot;
    line.boot_count = *count;
    // Eight checked hexadecimal digits fit 32 bits, and std::stoul has no cause to throw on them.
    line.boot_crc = static_cast<std::uint32_t>(std::stoul(std::string(crc), nullptr, 16));
    return std::nullopt;
  }
  line.kind = sent ? TraceLine::Kind::kSent : TraceLine::Kind::kReceived;
  if (!parse_bytes(list, line)) return Failure{_("a byte line whose bytes cannot be read")};
  return std::nullopt;
}

// The header of a version 1 trace, after its magic and version.
std::optional<Failure> parse_header_fields(std::string_view fields, TraceHeader& header) {
  // Views into the text being parsed, which outlasts this call.
  std::vector<std::string_view> seen;
  while (!fields.empty()) {
    if (fields.front() != '\t') return Failure{_("a header field not set off by a tab")};
    fields.remove_prefix(1);
    const std::size_t end = std::min(fields.find('\t'), fields.size());
    const std::string_view field = fields.substr(0, end);
    // Leaves the next field's tab in front, for the check at the top of the loop.
    fields.remove_prefix(end);
    // The first '=' ends the name, so a value may hold more of them; a tab in a value has to be
    // written as \t, since a raw one ends the field.
    const std::size_t eq = field.find('=');
    const std::string_view name = field.substr(0, eq);
    const Field* known = eq == std::string_view::npos ? nullptr : field_named(name);
    if (known == nullptr)
      return Failure{formatted(_("the header field '%s' is not one of this version"),
                               std::string(name).c_str())};
    if (std::find(seen.begin(), seen.end(), name) != seen.end())
      return Failure{formatted(_("the header gives '%s' twice"), std::string(name).c_str())};
    seen.push_back(name);
    const auto text = unescaped(field.substr(eq + 1));
    if (!text)
      return Failure{
          formatted(_("the header field '%s' has a bad escape"), std::string(name).c_str())};
    header.*known->value = *text;
  }
  // The fields may come in a different order and may be empty, but none may be missing.
  for (const Field& field : kFields) {
    if (std::find(seen.begin(), seen.end(), field.name) == seen.end())
      return Failure{formatted(_("the header has no field '%s'"), std::string(field.name).c_str())};
  }
  return std::nullopt;
}

}  // namespace

std::string line_field(unsigned char init_byte) {
  char code[8];
  std::snprintf(code, sizeof code, "%02X ", init_byte);
  return code + line_setting_text(line_setting_of(init_byte));
}

// Returned without a line feed, which Trace::write_line() adds.
std::string header_line(const TraceHeader& header) {
  std::string line = std::string(kMagic) + std::to_string(kTraceFormatVersion);
  for (const Field& field : kFields) {
    line += '\t';
    line += field.name;
    line += '=';
    line += escaped(header.*field.value);
  }
  return line;
}

ParsedTrace parse_trace(std::string_view text) {
  ParsedTrace parsed;
  // Returns a copy of `parsed` before its trace is set, so a failed parse hands over no lines, not
  // even those read well before the bad one.
  auto fail = [&](std::size_t line, std::string what) {
    parsed.error_line = line;
    parsed.error = std::move(what);
    return parsed;
  };
  if (text.empty()) return fail(0, _("an empty file, not a trace"));
  TraceFile trace;
  std::size_t number = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    ++number;
    const std::size_t end = text.find('\n', at);
    // Trace::write_line() ends each line with a line feed, so a last line without one was not
    // written whole.
    if (end == std::string_view::npos)
      return fail(number, _("the file ends inside this line: the trace was cut"));
    const std::string_view line_text = text.substr(at, end - at);
    at = end + 1;
    if (line_text.ends_with('\r'))
      return fail(number, _("a line that ends in a carriage return: the trace was given DOS line "
                            "ends"));
    if (number == 1 && line_text.starts_with(kMagic)) {
      const std::string_view rest = line_text.substr(kMagic.size());
      // Without a tab this takes the whole rest as the version; the fields are then empty, and
      // parse_header_fields() reports the first one missing.
      const std::string_view version = rest.substr(0, rest.find('\t'));
      const auto n = number_of(version);
      if (!n) return fail(number, _("a trace header without its version"));
      if (*n != static_cast<std::uint64_t>(kTraceFormatVersion)) {
        return fail(number, formatted(_("trace format version %s: this program reads versions 0 "
                                        "to %d"),
                                      std::string(version).c_str(), kTraceFormatVersion));
      }
      TraceHeader header;
      if (auto failure = parse_header_fields(rest.substr(version.size()), header))
        return fail(number, failure->what);
      trace.version = kTraceFormatVersion;
      trace.header = std::move(header);
      continue;
    }
    TraceLine line;
    line.number = number;
    const auto failure = parse_line(line_text, line);
    // Comes before the line's own failure is reported, so that a file of another kind is called no
    // trace rather than a trace with a bad line.
    if (number == 1) {
      // Version 0 starts with the note that names the program and the port.
      const bool start_note = !failure && line.kind == TraceLine::Kind::kNote &&
                              line.text.starts_with("test_vqr ") &&
                              line.text.find(": COM") != std::string::npos;
      if (!start_note)
        return fail(number, _("not a trace of test_vqr: the first line is no trace header"));
      trace.version = 0;
    }
    if (failure) return fail(number, failure->what);
    trace.lines.push_back(std::move(line));
  }
  parsed.trace = std::move(trace);
  return parsed;
}

// Finds the last step that starts at or before `index`. With steps from 0 at 0 ms and from 3 at 50
// ms, byte 2 gives 0 ms and byte 3 gives 50 ms; an index before the first step, or an empty list,
// gives zero.
TraceDuration time_of(const TimeSteps& steps, std::size_t index) {
  const auto after = std::upper_bound(
      steps.begin(), steps.end(), index,
      [](std::size_t i, const TimeStep& step) { return i < step.from; });
  return after == steps.begin() ? TraceDuration{} : std::prev(after)->at;
}

std::vector<TracedExchange> traced_exchanges(const TraceFile& trace) {
  std::vector<TracedExchange> exchanges;
  bool open = false;  // the last packet's exchange still takes what comes
  TraceDuration packet_at{};
  for (const TraceLine& line : trace.lines) {
    // Sent lines under another label neither start an exchange nor end the open one.
    if (line.kind == TraceLine::Kind::kSent && line.text == "packet") {
      TracedExchange exchange;
      exchange.packet = line.bytes;
      exchange.line = line.number;
      exchanges.push_back(std::move(exchange));
      packet_at = line.at;
      open = true;
    } else if (line.kind == TraceLine::Kind::kBoot ||
               (line.kind == TraceLine::Kind::kNote &&
                line.text.starts_with("boot transfer of "))) {
      // What comes from here to the next packet belongs to no exchange.
      open = false;
    } else if (line.kind == TraceLine::Kind::kReceived && open) {
      // `open` is set only after an exchange was added, so back() has one to return.
      TracedExchange& exchange = exchanges.back();
      for (std::size_t step = 0; step < line.offsets.size(); ++step) {
        // A step covers the bytes from its own index up to the next step's, or to the end of the
        // line for the last.
        const std::size_t from = line.offsets[step].from;
        const std::size_t to =
            step + 1 < line.offsets.size() ? line.offsets[step + 1].from : line.bytes.size();
        // The groups of an exchange follow each other in time; a byte never
        // counts as earlier than the packet or than the byte before it.
        TraceDuration after =
            std::max(TraceDuration{}, line.at + line.offsets[step].at - packet_at);
        // With a packet at 100 ms, a byte 50 ms into a line stamped 130 ms comes 80 ms after it.
        // If the next line is stamped 120 ms, its first byte would count as 20 ms and is raised to
        // 80.
        if (!exchange.after_packet.empty()) after = std::max(after, exchange.after_packet.back().at);
        if (exchange.after_packet.empty() || exchange.after_packet.back().at != after) {
          // The index counts through the replies of the whole exchange, not of this line, so it is
          // taken before the bytes are added.
          exchange.after_packet.push_back({exchange.replies.size(), after});
        }
        exchange.replies.insert(exchange.replies.end(), line.bytes.begin() + static_cast<long>(from),
                                line.bytes.begin() + static_cast<long>(to));
      }
    }
  }
  return exchanges;
}

}  // namespace vqr
