/*
 * Holds the fixed model table, built once on the first call as a function-local static and
 * returned by reference, so every caller sees the same entries in the same order. Each entry gives
 * the model's id, provider, display name, context window in tokens, input and output price per
 * million tokens, and tier.
 */
#include "components/models/model_catalogue.hpp"

namespace ostrel::models {

// Prices are the providers' list prices when this table was written; they serve cost estimates
// in the usage statistics, not billing.
const std::vector<ModelInfo>& model_catalogue() {
  // The string_view fields point at string literals, which last for the whole program, so the
  // views never dangle.
  static const std::vector<ModelInfo> catalogue = {
      {"claude-opus-4-20250514", "anthropic", "Claude Opus 4", 200000, 15.0, 75.0, "powerful"},
      {"claude-sonnet-4-20250514", "anthropic", "Claude Sonnet 4", 200000, 3.0, 15.0, "balanced"},
      {"claude-3-5-haiku-20241022", "anthropic", "Claude 3.5 Haiku", 200000, 0.8, 4.0, "fast"},
      {"o3", "openai", "OpenAI o3", 200000, 2.0, 8.0, "powerful"},
      {"gpt-4o", "openai", "GPT-4o", 128000, 2.5, 10.0, "balanced"},
      {"gpt-4o-mini", "openai", "GPT-4o mini", 128000, 0.15, 0.6, "fast"},
      {"gemini-2.5-pro", "google", "Gemini 2.5 Pro", 1048576, 1.25, 10.0, "powerful"},
      {"gemini-2.5-flash", "google", "Gemini 2.5 Flash", 1048576, 0.3, 2.5, "fast"},
      {"anthropic/claude-sonnet-4", "openrouter", "Claude Sonnet 4 (OpenRouter)", 200000, 3.0, 15.0, "balanced"},
      {"meta-llama/llama-3.3-70b-instruct", "openrouter", "Llama 3.3 70B (OpenRouter)", 131072, 0.12, 0.3, "fast"},
      {"llama-3.3-70b-versatile", "groq", "Llama 3.3 70B (Groq)", 131072, 0.59, 0.79, "balanced"},
      {"llama-3.1-8b-instant", "groq", "Llama 3.1 8B (Groq)", 131072, 0.05, 0.08, "fast"},
      {"mistral-large-latest", "mistral", "Mistral Large", 131072, 2.0, 6.0, "powerful"},
      {"mistral-small-latest", "mistral", "Mistral Small", 32768, 0.1, 0.3, "fast"},
      {"deepseek-reasoner", "deepseek", "DeepSeek Reasoner", 65536, 0.55, 2.19, "powerful"},
      {"deepseek-chat", "deepseek", "DeepSeek Chat", 65536, 0.27, 1.1, "balanced"},
      {"grok-3", "xai", "Grok 3", 131072, 3.0, 15.0, "powerful"},
      {"grok-3-mini", "xai", "Grok 3 mini", 131072, 0.3, 0.5, "fast"},
  };
  // Callers list and price models from this order and these entries as they stand.
  return catalogue;
}

}  // namespace ostrel::models
