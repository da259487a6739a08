#pragma once
// The secrets store: the model providers' API keys. A key goes in and comes out only through
// get_key(); nothing else the store offers, reports or throws ever holds key text.
#include <boost/json/object.hpp>

#include <cstddef>
#include <string>

namespace ostrel::secrets {

// The longest key stored: providers' keys are tens to hundreds of bytes, so a key of more is a
// paste gone wrong, not a key.
inline constexpr std::size_t kMaxKeyBytes = 8 * 1024;

class SecretsStore {
 public:
  virtual ~SecretsStore() = default;
  // Provider name -> whether a key is stored for it: every provider the configuration knows
  // (PROVIDER_ENV_VARS, in its order), then every other provider that has a key.
  virtual boost::json::object key_status() const = 0;
  // The stored key of `provider`, or "" when none is stored.
  virtual std::string get_key(const std::string& provider) const = 0;
  // Stores the key of `provider`, replacing any earlier one. A key longer than kMaxKeyBytes, or
  // one that would make the store larger than it can be read back, is refused
  // (base::TooLargeToStore) and nothing changes.
  virtual void set_key(const std::string& provider, const std::string& key) = 0;
  // Removes the key of `provider`; a provider without a key is left as it is.
  virtual void delete_key(const std::string& provider) = 0;
};

}  // namespace ostrel::secrets
