#include "packaging/unicode_library.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/uvernum.h>

#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace ostrel::packaging::unicode {

namespace {

// ICU's headers rename every C function to carry the major version (u_charType is
// u_charType_72): the stringified macro is the symbol to look up.
#define OSTREL_ICU_STRINGIFY_(name) #name
#define OSTREL_ICU_SYMBOL(name) OSTREL_ICU_STRINGIFY_(name)
#define OSTREL_ICU_LIBRARY_(major) "libicuuc.so." OSTREL_ICU_STRINGIFY_(major)

struct IcuFunctions {
  decltype(&u_charType) char_type = nullptr;
  decltype(&u_getIntPropertyValue) int_property = nullptr;
  decltype(&ucasemap_open) casemap_open = nullptr;
  decltype(&ucasemap_close) casemap_close = nullptr;
  decltype(&ucasemap_utf8ToLower) utf8_to_lower = nullptr;
};

template <class Fn>
void resolve(void* library, const char* symbol, Fn& fn) {
  fn = reinterpret_cast<Fn>(::dlsym(library, symbol));
  if (!fn) throw UnavailableError(std::string("the Unicode library lacks ") + symbol);
}

// Opened once, kept for the life of the process.
const IcuFunctions& icu() {
  static std::once_flag once;
  static IcuFunctions functions;
  static std::string failure;
  std::call_once(once, [] {
    try {
      void* library = ::dlopen(OSTREL_ICU_LIBRARY_(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
      if (!library) throw UnavailableError(std::string("cannot open the Unicode library: ") + ::dlerror());
      IcuFunctions loaded;
      resolve(library, OSTREL_ICU_SYMBOL(u_charType), loaded.char_type);
      resolve(library, OSTREL_ICU_SYMBOL(u_getIntPropertyValue), loaded.int_property);
      resolve(library, OSTREL_ICU_SYMBOL(ucasemap_open), loaded.casemap_open);
      resolve(library, OSTREL_ICU_SYMBOL(ucasemap_close), loaded.casemap_close);
      resolve(library, OSTREL_ICU_SYMBOL(ucasemap_utf8ToLower), loaded.utf8_to_lower);
      functions = loaded;
    } catch (const UnavailableError& e) {
      failure = e.what();
    }
  });
  if (!failure.empty()) throw UnavailableError(failure);
  return functions;
}

}  // namespace

bool is_letter_or_numeric(int code_point) {
  const auto& f = icu();
  const auto category = static_cast<UCharCategory>(f.char_type(code_point));
  const bool letter = category == U_UPPERCASE_LETTER || category == U_LOWERCASE_LETTER ||
                      category == U_TITLECASE_LETTER || category == U_MODIFIER_LETTER || category == U_OTHER_LETTER;
  return letter || f.int_property(code_point, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string lower(std::string_view utf8) {
  const auto& f = icu();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(f.casemap_close)> map(f.casemap_open("", 0, &status), f.casemap_close);
  if (U_FAILURE(status)) throw UnavailableError("the Unicode library cannot map case");
  const auto length = static_cast<std::int32_t>(utf8.size());
  std::string out(utf8.size() + 16, '\0');
  std::int32_t written = f.utf8_to_lower(map.get(), out.data(), static_cast<std::int32_t>(out.size()), utf8.data(),
                                         length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {  // the mapping grew the text: ask again with the size it needs
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(written), '\0');
    written = f.utf8_to_lower(map.get(), out.data(), written, utf8.data(), length, &status);
  }
  if (U_FAILURE(status)) throw UnavailableError("the Unicode library cannot map case");
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace ostrel::packaging::unicode
