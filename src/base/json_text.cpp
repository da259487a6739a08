#include "base/json_text.hpp"

#include "base/utf8.hpp"

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace ostrel::base {
namespace json = boost::json;

namespace {

struct Style {
  bool indent;
  bool ascii;
};

using utf8::kIllFormed;

unsigned decode_utf8(std::string_view s, std::size_t& i) { return utf8::decode_non_ascii(s, i); }

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Printable ASCII other than the quote and the backslash goes out as it is; a table answers it
// with one load per byte.
constexpr std::array<bool, 256> kPlainAscii = [] {
  std::array<bool, 256> plain{};
  for (unsigned c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// Whether eight bytes are all plain: none below 0x20, none a quote or a backslash, none above
// 0x7F. Bit tricks on one 64-bit word, so plain text is checked eight bytes at a time.
constexpr bool all_plain(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  auto has_zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  auto has_byte_below = [](std::uint64_t v, std::uint64_t n) { return (v - ones * n) & ~v & highs; };
  return ((w & highs) | has_byte_below(w, 0x20) | has_zero_byte(w ^ (ones * '"')) | has_zero_byte(w ^ (ones * '\\'))) == 0;
}

// The shortest form of a double that is a decimal of at most four characters ("15", "2.5",
// "0.15"), written at `p`; null for any other double, which std::to_chars writes. Prices and
// ratios are mostly such decimals, and to_chars's general search costs some hundred
// instructions each. Four characters are always shorter than an exponent form ("1e+06"), so
// to_chars would write the same text.
char* short_decimal(double d, char* p) {
  if (std::signbit(d) || !(d < 1000)) return nullptr;
  constexpr int kScale[] = {1, 10, 100};
  for (int places = 0; places <= 2; ++places) {
    const double scaled = std::nearbyint(d * kScale[places]);
    // An exact quotient is the double nearest that decimal: equal to d, the decimal reads back as d.
    if (scaled / kScale[places] != d) continue;
    const auto digits = static_cast<unsigned>(scaled);
    const unsigned whole = digits / static_cast<unsigned>(kScale[places]);
    const unsigned fraction = digits % static_cast<unsigned>(kScale[places]);
    const int whole_width = whole >= 100 ? 3 : whole >= 10 ? 2 : 1;
    if (whole_width + (places > 0 ? 1 + places : 0) > 4) return nullptr;
    p = std::to_chars(p, p + 3, whole).ptr;
    if (places > 0) {
      *p++ = '.';
      if (places == 2) *p++ = static_cast<char>('0' + fraction / 10);
      *p++ = static_cast<char>('0' + fraction % 10);
    }
    return p;
  }
  return nullptr;
}

// Copies the plain beginning of `s` to `p` (which has room for all of `s`), eight bytes at a time
// while it can; returns how many bytes were plain.
std::size_t copy_plain(std::string_view s, char* p) {
  const char* in = s.data();
  std::size_t i = 0;
  std::uint64_t word;
  for (; i + 8 <= s.size(); i += 8) {
    std::memcpy(&word, in + i, 8);
    if (!all_plain(word)) break;
    std::memcpy(p + i, &word, 8);
  }
  // The last few bytes of a text of eight or more: one more word, overlapping the copied ones.
  if (i < s.size() && s.size() >= 8 && i + 8 > s.size()) {
    std::memcpy(&word, in + s.size() - 8, 8);
    if (all_plain(word)) {
      std::memcpy(p + s.size() - 8, &word, 8);
      return s.size();
    }
  }
  while (i < s.size() && kPlainAscii[static_cast<unsigned char>(in[i])]) {
    p[i] = in[i];
    ++i;
  }
  return i;
}

// Writes JSON text at the end of `out`. Text goes through a cursor into room made ahead, so a
// long answer's hundreds of keys and short strings cost no capacity check per character.
class Writer {
 public:
  // Writes from `start` on; whatever `out` holds beyond it is room to write over.
  Writer(std::string& out, Style style, std::size_t start) : out_(out), pos_(start), style_(style) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Where the text written ends; `out` beyond it is room made ahead, for the caller to drop.
  std::size_t end() const { return pos_; }

  void value(const json::value& v, int depth) {
    switch (v.kind()) {
      case json::kind::null: put("null"); return;
      case json::kind::bool_: put(v.get_bool() ? std::string_view("true") : std::string_view("false")); return;
      case json::kind::int64: integer(v.get_int64()); return;
      case json::kind::uint64: integer(v.get_uint64()); return;
      case json::kind::double_: number(v.get_double()); return;
      case json::kind::string: string(v.get_string()); return;
      case json::kind::array: {
        const auto& arr = v.get_array();
        if (arr.empty()) { put("[]"); return; }
        put('[');
        bool first = true;
        for (const auto& item : arr) {
          if (!first) put(',');
          first = false;
          if (style_.indent) newline(depth + 1);
          value(item, depth + 1);
        }
        if (style_.indent) newline(depth);
        put(']');
        return;
      }
      case json::kind::object: {
        const auto& obj = v.get_object();
        if (obj.empty()) { put("{}"); return; }
        put('{');
        bool first = true;
        for (const auto& [key, item] : obj) {
          if (style_.indent) {
            if (!first) put(',');
            newline(depth + 1);
            string(key);
            put(": ");
          } else {
            compact_key(key, first);
          }
          first = false;
          value(item, depth + 1);
        }
        if (style_.indent) newline(depth);
        put('}');
        return;
      }
    }
  }

  void string(std::string_view s) {
    // Plain text, the usual case, is copied into room made for all of it; the first byte that
    // needs more ends the fast path.
    char* p = room(s.size() + 2);
    *p++ = '"';
    const std::size_t i = copy_plain(s, p);
    pos_ = static_cast<std::size_t>(p + i - out_.data());
    if (i < s.size()) escaped(s, i);
    put('"');
  }

  // `,"key":` (no comma before the first member) in one piece when the key is plain text, as
  // nearly every key is.
  void compact_key(std::string_view key, bool first) {
    char* p = room(key.size() + 4);
    const char* const begin = p;
    if (!first) *p++ = ',';
    *p++ = '"';
    if (copy_plain(key, p) < key.size()) {
      if (!first) put(',');
      string(key);
      put(':');
      return;
    }
    p += key.size();
    *p++ = '"';
    *p++ = ':';
    pos_ += static_cast<std::size_t>(p - begin);
  }

  void number(double d) {
    if (!std::isfinite(d)) {  // JSON has no NaN or infinity: a reader could not parse the answer
      put("null");
      return;
    }
    char* p = room(32);
    char* end = short_decimal(d, p);
    if (end == nullptr) end = std::to_chars(p, p + 32, d).ptr;
    std::string_view text(p, static_cast<std::size_t>(end - p));
    pos_ += text.size();
    // Keep a double recognisable as one: 1.0 stays 1.0, not 1.
    if (text.find_first_of(".eEn") == std::string_view::npos) put(".0");
  }

 private:
  // Room for `n` bytes at the cursor. The capacity grows by doubling, but the size only by what is
  // asked plus a little: resize() fills every byte it adds, and an append that starts at the end
  // of a long text (a manifest written an entry at a time) would otherwise fill a text's length
  // of room on every call, only for the caller to drop it again.
  char* room(std::size_t n) {
    if (out_.size() - pos_ < n) {
      const std::size_t wanted = pos_ + n + kRoomAhead;
      if (out_.capacity() < wanted) out_.reserve(std::max(out_.capacity() * 2, wanted));
      out_.resize(wanted);
    }
    return out_.data() + pos_;
  }
  static constexpr std::size_t kRoomAhead = 256;
  void put(char c) {
    *room(1) = c;
    ++pos_;
  }
  void put(std::string_view text) {
    std::copy(text.begin(), text.end(), room(text.size()));
    pos_ += text.size();
  }

  template <class Integer>
  void integer(Integer n) {
    char* p = room(24);
    pos_ += static_cast<std::size_t>(std::to_chars(p, p + 24, n).ptr - p);
  }

  void newline(int depth) {
    char* p = room(static_cast<std::size_t>(depth) * 2 + 1);
    *p = '\n';
    std::fill_n(p + 1, depth * 2, ' ');
    pos_ += static_cast<std::size_t>(depth) * 2 + 1;
  }

  void hex4(unsigned v) {
    static constexpr char digits[] = "0123456789abcdef";
    put(std::string_view{std::array<char, 6>{'\\', 'u', digits[(v >> 12) & 0xF], digits[(v >> 8) & 0xF],
                                             digits[(v >> 4) & 0xF], digits[v & 0xF]}
                             .data(),
                         6});
  }

  // The rest of `s` from `i`, where escapes, control characters and non-ASCII text begin.
  void escaped(std::string_view s, std::size_t i) {
    while (i < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (kPlainAscii[c]) { put(static_cast<char>(c)); ++i; continue; }
      switch (c) {
        case '"': put("\\\""); ++i; continue;
        case '\\': put("\\\\"); ++i; continue;
        case '\n': put("\\n"); ++i; continue;
        case '\r': put("\\r"); ++i; continue;
        case '\t': put("\\t"); ++i; continue;
        case '\b': put("\\b"); ++i; continue;
        case '\f': put("\\f"); ++i; continue;
        default: break;
      }
      if (c < 0x20) { hex4(c); ++i; continue; }
      const std::size_t start = i;
      unsigned cp = decode_utf8(s, i);
      if (cp == kIllFormed) {
        if (style_.ascii) hex4(0xFFFD);
        else put(kReplacement);
      } else if (!style_.ascii) {
        put(s.substr(start, i - start));
      } else if (cp >= 0x10000) {
        cp -= 0x10000;
        hex4(0xD800 + (cp >> 10));
        hex4(0xDC00 + (cp & 0x3FF));
      } else {
        hex4(cp);
      }
    }
  }

  std::string& out_;
  std::size_t pos_;  // end of the text written; out_ beyond it is room made ahead
  Style style_;
};

}  // namespace

namespace {

// The double a number's text names, correctly rounded. Boost.JSON's own conversion (`approx`)
// can be one unit off and turns the largest doubles into infinity; std::from_chars is exact.
// Beyond the double range the number becomes an infinity of its sign, below it a zero of its
// sign; `approx` tells which, as it is never wrong about that.
double exact_double(std::string_view text, double approx) {
  double d = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (error == std::errc() && end == text.data() + text.size()) return d;
  if (error == std::errc::result_out_of_range)
    return std::copysign(std::abs(approx) >= 1 ? HUGE_VAL : 0.0, approx);
  return approx;
}

// Builds the value tree as boost::json::parser does, with every double read from its own text.
class ValueBuilder {
 public:
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  json::value_stack stack;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) { return true; }
  bool on_object_end(std::size_t n, json::error_code&) { stack.push_object(n); return true; }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t n, json::error_code&) { stack.push_array(n); return true; }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) { stack.push_chars(s); return true; }
  bool on_key(json::string_view s, std::size_t, json::error_code&) { stack.push_key(s); return true; }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) { stack.push_chars(s); return true; }
  bool on_string(json::string_view s, std::size_t, json::error_code&) { stack.push_string(s); return true; }
  // A number's text comes in parts only when the input is given in pieces; kept for on_double.
  bool on_number_part(json::string_view s, json::error_code&) { number_.append(s); return true; }
  bool on_int64(std::int64_t i, json::string_view, json::error_code&) { number_.clear(); stack.push_int64(i); return true; }
  bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) { number_.clear(); stack.push_uint64(u); return true; }
  bool on_double(double approx, json::string_view s, json::error_code&) {
    std::string_view text(s.data(), s.size());
    if (!number_.empty()) text = number_.append(text);
    stack.push_double(exact_double(text, approx));
    number_.clear();
    return true;
  }
  bool on_bool(bool b, json::error_code&) { stack.push_bool(b); return true; }
  bool on_null(json::error_code&) { stack.push_null(); return true; }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  std::string number_;
};

void collect_non_finite(const json::value& value, json::array& path, std::vector<json::array>& found) {
  switch (value.kind()) {
    case json::kind::double_:
      if (!std::isfinite(value.get_double())) found.push_back(path);
      return;
    case json::kind::array: {
      const auto& items = value.get_array();
      for (std::size_t i = 0; i < items.size(); ++i) {
        path.emplace_back(i);
        collect_non_finite(items[i], path, found);
        path.pop_back();
      }
      return;
    }
    case json::kind::object:
      for (const auto& [key, item] : value.get_object()) {
        path.emplace_back(key);
        collect_non_finite(item, path, found);
        path.pop_back();
      }
      return;
    default: return;
  }
}

}  // namespace

json::value parse_json(std::string_view text, boost::system::error_code& ec) {
  json::parse_options options;
  options.max_depth = kJsonDepthLimit;
  json::basic_parser<ValueBuilder> parser(options);
  parser.handler().stack.reset();
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = json::error::extra_data;
  if (ec) return nullptr;
  return parser.handler().stack.release();
}

std::vector<json::array> non_finite_number_paths(const json::value& value) {
  std::vector<json::array> found;
  json::array path;
  collect_non_finite(value, path, found);
  return found;
}

bool has_non_finite_number(const json::value& value) { return !non_finite_number_paths(value).empty(); }

std::string to_json(const json::value& value) {
  // Written into a buffer this thread keeps, then copied out at its exact size: an answer costs
  // one allocation instead of a series of regrowths. The buffer's whole size is room to write
  // over, so it is neither cleared nor filled again. A rare large answer takes the buffer along
  // instead, so it is neither copied nor kept.
  constexpr std::size_t kKeptSize = 64 * 1024;
  thread_local std::string buffer;
  Writer writer(buffer, Style{.indent = false, .ascii = false}, 0);
  writer.value(value, 0);
  if (buffer.size() > kKeptSize) {
    buffer.resize(writer.end());
    return std::exchange(buffer, std::string());
  }
  return std::string(buffer.data(), writer.end());
}

namespace {

// Appends with `write` and drops the room made but not used.
template <class Write>
void append(std::string& out, Style style, Write write) {
  Writer writer(out, style, out.size());
  write(writer);
  out.resize(writer.end());
}

}  // namespace

void append_json(std::string& out, const json::value& value) {
  append(out, Style{.indent = false, .ascii = false}, [&](Writer& w) { w.value(value, 0); });
}

void append_json_string(std::string& out, std::string_view text) {
  append(out, Style{.indent = false, .ascii = false}, [&](Writer& w) { w.string(text); });
}

void append_json_number(std::string& out, double number) {
  append(out, Style{.indent = false, .ascii = false}, [&](Writer& w) { w.number(number); });
}

std::string well_formed_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
      continue;
    }
    const std::size_t start = i;
    if (decode_utf8(text, i) == kIllFormed) out += kReplacement;
    else out.append(text.substr(start, i - start));
  }
  return out;
}

std::string to_json_file_text(const json::value& value) {
  std::string out;
  append(out, Style{.indent = true, .ascii = true}, [&](Writer& w) { w.value(value, 0); });
  return out;
}

}  // namespace ostrel::base
