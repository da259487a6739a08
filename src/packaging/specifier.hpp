#pragma once
// Version specifiers (PEP 440): single clauses such as ">=3.11" or "==1.4.*"
// and comma-separated sets of them, with the containment rules pip applies,
// including the treatment of pre-releases.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packaging/result.hpp"
#include "packaging/version.hpp"

namespace ostrel::packaging {

class Specifier {
 public:
  enum class Op { Compatible, Equal, NotEqual, LessEqual, GreaterEqual, Less, Greater, Arbitrary };

  static Result<Specifier> parse(std::string_view text);

  Op op() const noexcept { return op_; }
  const std::string& op_text() const noexcept { return op_text_; }
  const std::string& version_text() const noexcept { return version_; }
  std::string str() const { return op_text_ + version_; }

  // Whether two clauses are the same rule: the same operator, and versions equal once written in
  // canonical form (trailing ".0" release parts dropped, except for "~="). Text that is no
  // version is compared as written.
  bool same_clause(const Specifier& other) const;

  // Whether this clause names a pre-release (and so admits pre-releases by default). Fails
  // with "Invalid version: '<text>'" for "===" with text that is no version: whether it names a
  // pre-release cannot be told.
  Result<bool> admits_prereleases() const;

  // Containment; prereleases: nullopt = the clause's own default (which may fail, as above).
  Result<bool> contains(const Version& v, std::optional<bool> prereleases = std::nullopt) const;

 private:
  bool matches(const Version& v) const;

  Op op_ = Op::Equal;
  std::string op_text_;
  std::string version_;                 // as written, white space stripped
  std::optional<Version> parsed_;       // the version (wildcard removed); absent for "===" text that is no version
};

class SpecifierSet {
 public:
  // Comma-separated clauses; empty clauses are ignored, so "" is the set that admits everything.
  // A clause equal to an earlier one (Specifier::same_clause) is dropped, the first kept.
  static Result<SpecifierSet> parse(std::string_view text);

  const std::vector<Specifier>& clauses() const noexcept { return clauses_; }

  // nullopt when the set is empty, else whether any clause admits pre-releases. A clause that
  // names a pre-release decides it even beside a "===" clause whose text is no version; without
  // one, such a clause makes the question fail (as Specifier::admits_prereleases).
  Result<std::optional<bool>> admits_prereleases() const;

  // prereleases: nullopt = the set's own default (a pre-release matches only when some clause
  // names one); fails where that default cannot be told. Given true or false, never fails.
  Result<bool> contains(const Version& v, std::optional<bool> prereleases = std::nullopt) const;

 private:
  std::vector<Specifier> clauses_;
};

}  // namespace ostrel::packaging
