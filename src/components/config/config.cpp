#include "components/config/config.hpp"

#include "components/files/private_file.hpp"
#include "base/json_text.hpp"
#include "base/record_traits.hpp"
#include "base/safe_read.hpp"
#include "platform/home_folder.hpp"

#include <boost/describe/members.hpp>
#include <boost/json.hpp>
#include <boost/mp11/algorithm.hpp>
#include <spdlog/spdlog.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <type_traits>


namespace ostrel::config {
namespace json = boost::json;
namespace fs = std::filesystem;

const std::vector<std::pair<std::string, std::string>> PROVIDER_ENV_VARS = {
    {"anthropic", "ANTHROPIC_API_KEY"},   {"openai", "OPENAI_API_KEY"},
    {"google", "GOOGLE_API_KEY"},         {"openrouter", "OPENROUTER_API_KEY"},
    {"groq", "GROQ_API_KEY"},             {"mistral", "MISTRAL_API_KEY"},
    {"deepseek", "DEEPSEEK_API_KEY"},     {"xai", "XAI_API_KEY"},
};

std::optional<std::string_view> provider_env_var(std::string_view provider) {
  for (const auto& [name, variable] : PROVIDER_ENV_VARS)
    if (name == provider) return variable;
  return std::nullopt;
}

std::string dotted(const std::vector<std::string>& field) {
  std::string out;
  for (const auto& name : field) out += (out.empty() ? "" : ".") + name;
  return out;
}

InvalidSetting::InvalidSetting(std::vector<std::string> field, const std::string& must_be)
    : std::invalid_argument(dotted(field) + " must be " + must_be), field_(std::move(field)) {}

namespace {

// ---------------------------------------------------------------------------------------------
// Typed values <-> JSON, generic over the described sections.

using base::is_optional;
using base::is_vector;
template <class T>
struct is_ordered_map : std::false_type {};
template <class V>
struct is_ordered_map<OrderedMap<V>> : std::true_type {};

template <class T>
constexpr bool is_record = boost::describe::has_describe_members<T>::value;

template <class T>
using public_members = boost::describe::describe_members<T, boost::describe::mod_public>;

template <class T>
json::value to_json(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return json::value(value);
  } else if constexpr (std::is_same_v<T, int>) {
    return json::value(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return json::value(value);
  } else if constexpr (is_optional<T>::value) {
    return value ? to_json(*value) : json::value(nullptr);
  } else if constexpr (is_vector<T>::value) {
    json::array out;
    for (const auto& item : value) out.push_back(to_json(item));
    return out;
  } else if constexpr (is_ordered_map<T>::value) {
    json::object out;
    for (const auto& [name, item] : value) out[name] = to_json(item);
    return out;
  } else {
    static_assert(is_record<T>, "no JSON form for this settings type");
    json::object out;
    boost::mp11::mp_for_each<public_members<T>>(
        [&](auto member) { out[member.name] = to_json(value.*member.pointer); });
    return out;
  }
}

using FieldPath = std::vector<std::string>;

FieldPath with(FieldPath path, std::string_view name) {
  path.emplace_back(name);
  return path;
}

[[noreturn]] void refuse(const FieldPath& field, const std::string& must_be) {
  throw InvalidSetting(field, must_be);
}

// Integer settings with a range. Where they come from a patch, a value outside is refused;
// where they come from the file, it is clamped so a hand-edited 100 workers still means "many".
// Every integer setting is held in an int: that range bounds the others.
struct IntRange {
  std::string_view field;
  std::int64_t min;
  std::int64_t max;
};
constexpr IntRange kIntRanges[] = {
    {"workers.max_concurrent_workers", 1, 20},
    {"workers.max_tool_rounds", 1, 50},
    {"heartbeat.interval_seconds", 1, INT_MAX},
    {"heartbeat.max_consecutive", 0, INT_MAX},
};

enum class Mode {
  strict,   // a bad value throws InvalidSetting
  lenient,  // a bad value keeps the field's current value; out-of-range integers are clamped
};

// The whole number a JSON number stands for (1800.0 as some editors write it counts), saturated
// to the 64-bit range, so a huge value is told apart from one that is no integer at all.
std::int64_t whole_number(const json::value& value, const FieldPath& field) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (value.is_int64()) return value.get_int64();
  if (value.is_uint64())
    return value.get_uint64() > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                                      : static_cast<std::int64_t>(value.get_uint64());
  if (value.is_double()) {
    const double d = value.get_double();
    if (std::isfinite(d) && std::trunc(d) == d) {
      if (d >= kTwoTo63) return INT64_MAX;
      if (d < -kTwoTo63) return INT64_MIN;
      return static_cast<std::int64_t>(d);
    }
  }
  refuse(field, "an integer");
}

// `value` as an int within the field's range: clamped when lenient, else refused naming the bound
// it passes ("heartbeat.interval_seconds must be less than or equal to 2147483647").
int fit_range(const FieldPath& field, std::int64_t value, Mode mode) {
  IntRange range{{}, INT_MIN, INT_MAX};
  const std::string name = dotted(field);
  for (const auto& known : kIntRanges)
    if (known.field == name) range = known;
  if (value >= range.min && value <= range.max) return static_cast<int>(value);
  if (mode == Mode::lenient) return static_cast<int>(std::clamp(value, range.min, range.max));
  if (range.max == INT_MAX && value > range.max)
    refuse(field, "less than or equal to " + std::to_string(range.max));
  if (range.max == INT_MAX) refuse(field, "at least " + std::to_string(range.min));
  refuse(field, "between " + std::to_string(range.min) + " and " + std::to_string(range.max));
}

// Reads `value` into `out`, or throws InvalidSetting naming `field`. A record reads the
// keys present and leaves the others as they are; every other type is replaced whole.
template <class T>
void from_json(const json::value& value, T& out, const FieldPath& field) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_bool()) refuse(field, "a truth value");
    out = value.get_bool();
  } else if constexpr (std::is_same_v<T, int>) {
    out = fit_range(field, whole_number(value, field), Mode::strict);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) refuse(field, "text");
    out = std::string(value.get_string());
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (value.is_null()) {
      out.reset();
    } else {
      if (!value.is_string()) refuse(field, "text or null");
      out = std::string(value.get_string());
    }
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!value.is_array()) refuse(field, "a list of text");
    T items;
    for (const auto& item : value.get_array()) {
      if (!item.is_string()) refuse(field, "a list of text");
      items.emplace_back(item.get_string());
    }
    out = std::move(items);
  } else if constexpr (is_ordered_map<T>::value) {
    if (!value.is_object()) refuse(field, "an object");
    T items;
    for (const auto& [name, item] : value.get_object()) {
      std::string key(name);
      from_json(item, items[key], with(field, key));
    }
    out = std::move(items);
  } else {
    static_assert(is_record<T>, "no JSON form for this settings type");
    if (!value.is_object()) refuse(field, "an object");
    boost::mp11::mp_for_each<public_members<T>>([&](auto member) {
      if (const json::value* item = value.get_object().if_contains(member.name))
        from_json(*item, out.*member.pointer, with(field, member.name));
    });
  }
}

template <class T>
void read_field(const json::value& value, T& out, const FieldPath& field, Mode mode,
                bool report_problems) {
  T candidate = out;
  try {
    if constexpr (std::is_same_v<T, int>)
      candidate = fit_range(field, whole_number(value, field), mode);
    else
      from_json(value, candidate, field);
  } catch (const std::invalid_argument& e) {
    if (mode == Mode::strict) throw;
    if (report_problems)
      spdlog::warn("configuration: {}; the default is used and the file's value kept", e.what());
    return;
  }
  out = std::move(candidate);
}

// Reads the settings present in `document` into `config`. A field is the unit: a section member
// (or a top-level setting) that is wrong as a whole keeps its current value.
void read_settings(OstrelConfig& config, const json::object& document, Mode mode,
                   bool report_problems) {
  boost::mp11::mp_for_each<public_members<OstrelConfig>>([&](auto top) {
    auto& setting = config.*top.pointer;
    using Setting = std::remove_cvref_t<decltype(setting)>;
    const json::value* value = document.if_contains(top.name);
    if (value == nullptr) return;
    if constexpr (is_record<Setting>) {
      if (!value->is_object()) {
        if (mode == Mode::strict) refuse({top.name}, "an object");
        if (report_problems)
          spdlog::warn("configuration: {} must be an object; defaults are used", top.name);
        return;
      }
      boost::mp11::mp_for_each<public_members<Setting>>([&](auto member) {
        if (const json::value* item = value->get_object().if_contains(member.name))
          read_field(*item, setting.*member.pointer, {top.name, member.name}, mode, report_problems);
      });
    } else {
      read_field(*value, setting, {top.name}, mode, report_problems);
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Document helpers. The typed settings' JSON form (`fields`) has the known sections as objects
// and the top-level settings as plain values; a document may hold anything.

void deep_merge(json::object& into, const json::object& patch) {
  for (const auto& [key, value] : patch) {
    json::value* existing = into.if_contains(key);
    if (existing != nullptr && existing->is_object() && value.is_object())
      deep_merge(existing->get_object(), value.get_object());
    else
      into[key] = value;
  }
}

// Applies to `target` what changed from `before` to `after`, descending into objects that are
// objects on all three sides.
void apply_changes(const json::object& before, const json::object& after, json::object& target) {
  for (const auto& [key, value] : after) {
    const json::value* old = before.if_contains(key);
    if (old != nullptr && *old == value) continue;
    json::value* there = target.if_contains(key);
    if (old != nullptr && old->is_object() && value.is_object() && there != nullptr &&
        there->is_object())
      apply_changes(old->get_object(), value.get_object(), there->get_object());
    else
      target[key] = value;
  }
}

// The document with its known keys first, in declaration order, then the others as they were,
// at the top level and inside each known section.
json::object known_first(const json::object& document, const json::object& fields) {
  json::object out;
  for (const auto& [key, field] : fields) {
    const json::value* value = document.if_contains(key);
    if (value == nullptr) continue;
    if (!field.is_object() || !value->is_object()) {
      out[key] = *value;
      continue;
    }
    json::object section;
    for (const auto& [name, ignored] : field.get_object())
      if (const json::value* item = value->get_object().if_contains(name)) section[name] = *item;
    for (const auto& [name, item] : value->get_object())
      if (!section.contains(name)) section[name] = item;
    out[key] = std::move(section);
  }
  for (const auto& [key, value] : document)
    if (!out.contains(key)) out[key] = value;
  return out;
}

// Visits every typed setting as (section or "", name, value).
template <class F>
void for_each_setting(const json::object& fields, F&& visit) {
  for (const auto& [key, field] : fields) {
    if (field.is_object()) {
      for (const auto& [name, value] : field.get_object()) visit(key, name, value);
    } else {
      visit(json::string_view(), key, field);
    }
  }
}

const json::value* find_setting(const json::object& document, json::string_view section,
                                json::string_view name) {
  if (section.empty()) return document.if_contains(name);
  const json::value* holder = document.if_contains(section);
  return holder != nullptr && holder->is_object() ? holder->get_object().if_contains(name)
                                                  : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Files.

// The file's document; nothing when it does not exist, is not a file (a folder, pipe or device:
// defaults are used and it is left alone) or was set aside as unreadable (too large or not JSON).
std::optional<json::object> read_document(const fs::path& file) {
  const base::FileRead read = base::read_regular_file(file, {.max_bytes = base::kSettingsFileCap});
  switch (read.outcome) {
    case base::ReadOutcome::ok:
      break;
    case base::ReadOutcome::missing:
      return std::nullopt;
    case base::ReadOutcome::not_regular:
      spdlog::warn("configuration: {} is not a regular file; defaults are used", file.string());
      return std::nullopt;
    case base::ReadOutcome::too_large: {
      const fs::path aside = files::set_aside(file);
      spdlog::warn("configuration: {} is too large to be settings; kept as {}, defaults are used", file.string(),
                   aside.string());
      return std::nullopt;
    }
    case base::ReadOutcome::io_error:
      throw read.failure(file);
  }
  boost::system::error_code ec;
  json::value parsed = base::parse_json(read.bytes, ec);
  if (ec || !parsed.is_object()) {
    const fs::path aside = files::set_aside(file);
    spdlog::warn("configuration: {} is not a JSON object; kept as {}, defaults are used",
                 file.string(), aside.string());
    return std::nullopt;
  }
  return std::move(parsed.get_object());
}

}  // namespace

boost::json::object ToolOverride::model_dump() const { return to_json(*this).get_object(); }

OstrelConfig::OstrelConfig() : OstrelConfig(default_path()) {}

OstrelConfig::OstrelConfig(std::filesystem::path file) : path_(std::move(file)) {}

std::filesystem::path OstrelConfig::default_path() {
  const fs::path home = platform::home_folder();
  if (home.empty()) throw std::runtime_error("cannot find the home folder");
  return home / ".ostrel" / "config.json";
}

OstrelConfig OstrelConfig::load() { return load(default_path()); }

OstrelConfig OstrelConfig::load(const std::filesystem::path& file) {
  return from_document(file, read_document(file).value_or(json::object()), true);
}

OstrelConfig OstrelConfig::from_document(std::filesystem::path file, boost::json::object document,
                                         bool report_problems) {
  OstrelConfig config(std::move(file));
  read_settings(config, document, Mode::lenient, report_problems);
  config.synced_fields_ = to_json(config).get_object();
  config.synced_document_ = document;
  config.document_ = std::move(document);
  return config;
}

void OstrelConfig::save() {
  // Start from the file as it is now, so changes another writer made since our last load stay.
  json::object target = read_document(path_).value_or(synced_document_);
  apply_changes(synced_document_, document_, target);

  // Typed settings: write those changed here, and fill in those the file lacks. A setting the
  // file holds in a form we could not read is left alone unless it was changed here.
  const json::object fields = to_json(*this).get_object();
  for_each_setting(fields, [&](json::string_view section, json::string_view name,
                               const json::value& value) {
    const json::value* synced = find_setting(synced_fields_, section, name);
    const bool changed = synced == nullptr || *synced != value;
    if (section.empty()) {
      if (changed || !target.contains(name)) target[name] = value;
      return;
    }
    json::value* holder = target.if_contains(section);
    if (holder != nullptr && !holder->is_object()) {
      if (!changed) return;
      *holder = json::object();
    }
    json::object& stored = holder != nullptr ? holder->get_object() : target[section].emplace_object();
    if (changed || !stored.contains(name)) stored[name] = value;
  });

  json::object written = known_first(target, fields);
  files::write_atomically(path_, base::to_json_file_text(written) + "\n");
  *this = from_document(path_, std::move(written), false);
}

void OstrelConfig::update(const boost::json::object& patch) {
  json::object merged = model_dump();
  deep_merge(merged, patch);
  OstrelConfig next(path_);
  read_settings(next, merged, Mode::strict, false);  // throws before anything has changed
  next.document_ = document_;
  deep_merge(next.document_, patch);
  next.synced_document_ = synced_document_;
  next.synced_fields_ = synced_fields_;

  OstrelConfig before = std::exchange(*this, std::move(next));
  try {
    save();
  } catch (...) {
    *this = std::move(before);
    throw;
  }
}

boost::json::object OstrelConfig::model_dump() const {
  const json::object fields = to_json(*this).get_object();
  json::object document = document_;
  for_each_setting(fields, [&](json::string_view section, json::string_view name,
                               const json::value& value) {
    if (section.empty()) {
      document[name] = value;
      return;
    }
    json::value& holder = document[section];
    if (!holder.is_object()) holder = json::object();
    holder.get_object()[name] = value;
  });
  return known_first(document, fields);
}

const std::filesystem::path& OstrelConfig::path() const { return path_; }

}  // namespace ostrel::config
