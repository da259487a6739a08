/*
 * Parses version specifiers such as "~=1.4", "==2.*" or "===foo", and comma-separated sets of
 * them, and tests parsed Versions against them. Specifier::parse keeps the operator text, the
 * stripped version text and, when that text parses, a Version. contains settles the pre-release
 * rule first (the one given, else the one the clause or set names), turns away the pre-releases it
 * excludes, and leaves the rest to matches, whose prefix tests work on split, zero-padded text
 * parts. A set keeps only distinct clauses and needs every one to match.
 */
#include "packaging/specifier.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "packaging/text.hpp"

namespace ostrel::packaging {
namespace {

struct OpEntry {
  std::string_view text;
  Specifier::Op op;
};

// Tried in this order; "===" only when "==" followed by a version does not fit.
constexpr std::array<OpEntry, 8> kOps = {{
    {"~=", Specifier::Op::Compatible},
    {"==", Specifier::Op::Equal},
    {"!=", Specifier::Op::NotEqual},
    {"<=", Specifier::Op::LessEqual},
    {">=", Specifier::Op::GreaterEqual},
    {"<", Specifier::Op::Less},
    {">", Specifier::Op::Greater},
    {"===", Specifier::Op::Arbitrary},
}};

// "==" and "!=" accept a local label and a trailing ".*", "~=" needs two release parts so "~=1"
// does not parse, and the ordering operators accept neither.
VersionGrammar grammar_for(Specifier::Op op) {
  switch (op) {
    case Specifier::Op::Equal:
    case Specifier::Op::NotEqual:
      return {.allow_local = true, .allow_wildcard = true, .min_release_parts = 1};
    case Specifier::Op::Compatible:
      return {.allow_local = false, .allow_wildcard = false, .min_release_parts = 2};
    default:
      return {.allow_local = false, .allow_wildcard = false, .min_release_parts = 1};
  }
}

// Free-form text of "===": anything but white space, ";" and ")".
bool is_arbitrary_text(std::string_view s) {
  std::size_t p = 0;
  while (std::size_t n = text::space_at(s, p)) p += n;
  while (p < s.size() && !text::space_at(s, p) && s[p] != ';' && s[p] != ')') ++p;
  while (std::size_t n = text::space_at(s, p)) p += n;
  // The rest must be one token with optional white space around it: "foo bar" leaves "bar" unread
  // and fails.
  return p == s.size();
}

bool is_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), text::is_digit);
}

// Splits a version text on "." and further splits "1rc2"-like pieces into "1", "rc2".
std::vector<std::string> version_split(std::string_view v) {
  // Example: "1.2rc1" gives {"1", "2", "rc1"}. A piece splits only when its digits are followed by
  // "a", "b", "c" or "rc" and then by digits alone, so "2c" and "1post1" stay whole.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= v.size(); ++i) {
    if (i < v.size() && v[i] != '.') continue;
    const std::string_view item = v.substr(start, i - start);
    start = i + 1;
    std::size_t d = 0;
    while (d < item.size() && text::is_digit(item[d])) ++d;
    bool split = false;
    if (d > 0 && d < item.size()) {
      std::string_view rest = item.substr(d);
      std::size_t label = 0;
      if (rest.starts_with("rc")) label = 2;
      else if (rest[0] == 'a' || rest[0] == 'b' || rest[0] == 'c') label = 1;
      split = label > 0 && is_ascii_digits(rest.substr(label));
    }
    if (split) {
      out.emplace_back(item.substr(0, d));
      out.emplace_back(item.substr(d));
    } else {
      out.emplace_back(item);
    }
  }
  return out;
}

// Used by "~=" to count release parts: a segment starting with dev, a, b, rc or post ends them.
bool is_not_suffix(std::string_view segment) {
  for (std::string_view prefix : {"dev", "a", "b", "rc", "post"})
    if (segment.starts_with(prefix)) return false;
  return true;
}

// Pads the leading numeric part of `left` with "0" up to the length of the numeric part of `right`.
std::vector<std::string> pad_release(const std::vector<std::string>& left, const std::vector<std::string>& right) {
  // Example: left {"1", "rc1"} against right {"1", "0", "0"} gives {"1", "0", "0", "rc1"}; a left
  // with as many numeric parts as the right, or more, comes back unchanged.
  auto numeric_prefix = [](const std::vector<std::string>& v) {
    std::size_t n = 0;
    while (n < v.size() && is_ascii_digits(v[n])) ++n;
    return n;
  };
  const std::size_t nl = numeric_prefix(left), nr = numeric_prefix(right);
  std::vector<std::string> out(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(nl));
  for (std::size_t i = nl; i < nr; ++i) out.emplace_back("0");
  out.insert(out.end(), left.begin() + static_cast<std::ptrdiff_t>(nl), left.end());
  return out;
}

// Canonical text of a version text, or the text itself when it is no version.
std::string canonical_text(std::string_view v, bool strip_trailing_zero) {
  auto parsed = parse_version(v);
  return parsed ? parsed->canonical(strip_trailing_zero) : std::string(v);
}

// "== prefix.*": the release of `v` (zero-padded) starts with the given prefix.
bool equal_prefix(const Version& v, std::string_view prefix) {
  // Example: "==1.*" against 1.4.2 cuts {"1", "4", "2"} to {"1"}, which matches; padding lets a
  // candidate written "1" meet the prefix "1.0" as {"1", "0"}.
  const std::vector<std::string> prefix_parts = version_split(canonical_text(prefix, false));
  const std::vector<std::string> candidate = version_split(v.without_local().canonical(true));
  std::vector<std::string> padded = pad_release(candidate, prefix_parts);
  if (padded.size() > prefix_parts.size()) padded.resize(prefix_parts.size());
  return padded == prefix_parts;
}

bool equal(const Version& v, std::string_view operand) {
  if (operand.ends_with(".*")) return equal_prefix(v, operand.substr(0, operand.size() - 2));
  // A local label in the operand makes the comparison exact; otherwise the candidate's label is
  // dropped, so "==1.0" matches 1.0+abc but "==1.0+abc" does not match 1.0+xyz.
  const Version s = *parse_version(operand);
  return (s.has_local() ? v : v.without_local()) == s;
}

}  // namespace

// Skips leading white space and takes the first table entry whose text matches and whose remainder
// fits that operator, so "===1.0" is tried as "==" with "=1.0", fails, and lands on "===". When no
// entry fits, the whole input is reported invalid.
Result<Specifier> Specifier::parse(std::string_view input) {
  std::size_t p = 0;
  while (std::size_t n = text::space_at(input, p)) p += n;
  for (const OpEntry& e : kOps) {
    if (input.substr(p).substr(0, e.text.size()) != e.text) continue;
    const std::string_view rest = input.substr(p + e.text.size());
    const bool ok = e.op == Op::Arbitrary ? is_arbitrary_text(rest) : matches_version_grammar(rest, grammar_for(e.op));
    if (!ok) continue;
    Specifier s;
    s.op_ = e.op;
    s.op_text_ = std::string(e.text);
    s.version_ = std::string(text::strip(rest));
    std::string_view v = s.version_;
    if (e.op == Op::Equal && v.ends_with(".*")) v.remove_suffix(2);
    if (auto parsed = parse_version(v)) s.parsed_ = std::move(parsed).value();
    return s;
  }
  return Error{"Invalid specifier: '" + std::string(input) + "'"};
}

bool Specifier::same_clause(const Specifier& other) const {
  if (op_text_ != other.op_text_) return false;
  // Trailing zeros say something to "~=" ("~=1.0" and "~=1.0.0" differ), to no other operator.
  const bool strip = op_ != Op::Compatible;
  return canonical_text(version_, strip) == canonical_text(other.version_, strip);
}

// The inclusive operators admit pre-releases exactly when their own version is one, so ">=2.0b1"
// does and ">=2.0" does not; "!=", "<" and ">" never do.
Result<bool> Specifier::admits_prereleases() const {
  switch (op_) {
    case Op::Equal:
    case Op::GreaterEqual:
    case Op::LessEqual:
    case Op::Compatible:
    case Op::Arbitrary:
      if (!parsed_) return Error{"Invalid version: '" + version_ + "'"};  // "===" with text that is no version
      return parsed_->is_prerelease();
    default:
      return false;
  }
}

namespace {

bool rule_of(bool admits) { return admits; }
bool rule_of(std::optional<bool> admits) { return admits.value_or(false); }

// The pre-release rule of a containment test: the one given, else the one the clause or set names.
template <class Owner>
Result<bool> prerelease_rule(const Owner& owner, std::optional<bool> given) {
  if (given) return *given;
  auto admits = owner.admits_prereleases();
  if (!admits) return Error{admits.error()};
  return rule_of(*admits);
}

}  // namespace

// Example: ">=1.0" with 2.0a1 and no rule given rejects it as a pre-release; with prereleases true
// it goes on to matches and passes.
Result<bool> Specifier::contains(const Version& v, std::optional<bool> prereleases) const {
  const auto allow_pre = prerelease_rule(*this, prereleases);
  if (!allow_pre) return allow_pre;
  if (v.is_prerelease() && !*allow_pre) return false;
  return matches(v);
}

bool Specifier::matches(const Version& v) const {
  switch (op_) {
    case Op::Compatible: {
      std::vector<std::string> parts = version_split(version_);
      // Keeps the release parts before any suffix and drops the last one: "~=1.4.5" gives the
      // prefix "1.4" and "~=2.2.post3" the prefix "2", and the version must also be at least the
      // operand.
      std::size_t keep = 0;
      while (keep < parts.size() && is_not_suffix(parts[keep])) ++keep;
      std::string prefix;
      for (std::size_t i = 0; i + 1 < keep; ++i) {
        if (i) prefix += '.';
        prefix += parts[i];
      }
      return v.without_local() >= *parsed_ && equal_prefix(v, prefix);
    }
    case Op::Equal:
      return equal(v, version_);
    case Op::NotEqual:
      return !equal(v, version_);
    case Op::LessEqual:
      return v.without_local() <= *parsed_;
    case Op::GreaterEqual:
      return v.without_local() >= *parsed_;
    case Op::Less: {
      const Version& s = *parsed_;
      if (!(v < s)) return false;
      // "<1.0" does not admit 1.0's own pre-releases unless it names one.
      if (!s.is_prerelease() && v.is_prerelease() && v.base() == s.base()) return false;
      return true;
    }
    case Op::Greater: {
      const Version& s = *parsed_;
      if (!(v > s)) return false;
      // ">1.0" does not admit 1.0's post-releases or local builds.
      if (!s.is_postrelease() && v.is_postrelease() && v.base() == s.base()) return false;
      if (v.has_local() && v.base() == s.base()) return false;
      return true;
    }
    case Op::Arbitrary:
      // Plain case-insensitive text equality with no version sense: "===1.0" does not match a
      // version written "1.0.0".
      return text::lower(v.str()) == text::lower(version_);
  }
  return false;
}

// Splits on every comma and skips empty clauses, so "" is an empty set and ">=1,,<2" has two
// clauses; one clause that fails to parse makes the whole set fail.
Result<SpecifierSet> SpecifierSet::parse(std::string_view input) {
  SpecifierSet set;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i < input.size() && input[i] != ',') continue;
    const std::string_view clause = text::strip(input.substr(start, i - start));
    start = i + 1;
    if (clause.empty()) continue;
    auto s = Specifier::parse(clause);
    if (!s) return Error{s.error()};
    // A clause equal to an earlier one adds nothing and is dropped; the first spelling is kept,
    // which matters for "===" (so "===1.0, ===1.0.0" is "===1.0" and contains 1.0).
    const auto same = [&](const Specifier& earlier) { return earlier.same_clause(*s); };
    if (std::none_of(set.clauses_.begin(), set.clauses_.end(), same)) set.clauses_.push_back(std::move(s).value());
  }
  return set;
}

// An empty set has no rule. Any clause that admits pre-releases settles the answer as true, even
// after a clause that could not answer; otherwise the first such failure is returned, else false.
Result<std::optional<bool>> SpecifierSet::admits_prereleases() const {
  if (clauses_.empty()) return std::optional<bool>();
  std::optional<Error> undecided;  // the first clause that cannot be asked
  for (const Specifier& s : clauses_) {
    auto admits = s.admits_prereleases();
    if (!admits) {
      if (!undecided) undecided = Error{admits.error()};
    } else if (*admits) {
      return std::optional<bool>(true);
    }
  }
  if (undecided) return *undecided;
  return std::optional<bool>(false);
}

// An empty set matches everything except pre-releases, since its missing rule counts as no. The
// settled rule is passed to each clause, so their contains cannot fail on the rule, and the
// dereference inside all_of always has a value.
Result<bool> SpecifierSet::contains(const Version& v, std::optional<bool> prereleases) const {
  const auto allow_pre = prerelease_rule(*this, prereleases);
  if (!allow_pre) return allow_pre;
  if (!*allow_pre && v.is_prerelease()) return false;
  // With the pre-release rule settled, every clause answers.
  return std::all_of(clauses_.begin(), clauses_.end(), [&](const Specifier& s) { return *s.contains(v, *allow_pre); });
}

}  // namespace ostrel::packaging
