// Answers of the update, WSL, attachment and UI customization routes.
#include "gateway/answer_schemas/answers.hpp"
#include "gateway/media_types.hpp"

namespace ostrel::gateway::answers {
using namespace http::schema;

// Three answer shapes joined with any_of rather than one_of. No constant field tells them apart:
// they share update_available, current_version and latest_version, only UpdateCheck has dismissed
// and the four nullable release fields, and only UpdateCheckFailed has error. An answer of either
// larger shape also has every field of UpdateUnpublished.
object update_check() {
  return any_of({record("UpdateCheck", {{"update_available", boolean()},
                                        {"dismissed", boolean()},
                                        {"current_version", text()},
                                        {"latest_version", text()},
                                        {"release_name", nullable(text())},
                                        {"release_notes", nullable(text())},
                                        {"release_url", nullable(text())},
                                        {"published_at", nullable(text())}}),
                 // The package index does not know the package: nothing newer to offer.
                 record("UpdateUnpublished",
                        {{"update_available", boolean()}, {"current_version", text()}, {"latest_version", text()}}),
                 record("UpdateCheckFailed", {{"update_available", boolean()},
                                              {"current_version", text()},
                                              {"latest_version", text()},
                                              {"error", text()}})});
}

// One of three shapes, told apart first by the success constant: true means UpdateApplied. Both
// false shapes carry error, steps and previous_version, but only UpdateNotApplied also has
// new_version and restart_required.
object update_applied() {
  // One shared step shape, so every outcome lists its steps the same way, each with its own
  // success flag and text output.
  object step = record("UpdateStep", {{"step", text()}, {"success", boolean()}, {"output", text()}});
  return one_of({record("UpdateApplied", {{"success", constant(true)},
                                          {"previous_version", text()},
                                          {"new_version", text()},
                                          {"steps", list_of(step)},
                                          {"restart_required", boolean()}}),
                 // Nothing newer could be installed: the version the installer ended at, and why.
                 record("UpdateNotApplied", {{"success", constant(false)},
                                             {"error", text()},
                                             {"previous_version", text()},
                                             {"new_version", text()},
                                             {"steps", list_of(step)},
                                             {"restart_required", boolean()}}),
                 // A command failed, or another update was in progress.
                 record("UpdateFailed", {{"success", constant(false)},
                                         {"error", text()},
                                         {"steps", list_of(step)},
                                         {"previous_version", text()}})});
}

// A flat record; every field is required and preferred_distro is plain text, never null.
object wsl_status() {
  return record("WslStatus", {{"platform", text()},
                              {"is_windows", boolean()},
                              {"wsl_installed", boolean()},
                              {"enabled", boolean()},
                              {"setup_completed", boolean()},
                              {"preferred_distro", text()}});
}

// Two shapes split by the needed constant. Both carry the same three lists, so a client reads them
// the same way whichever shape it gets.
object wsl_setup_guide() {
  object prerequisite = record("WslPrerequisite", {{"id", text()}, {"label", text()}, {"detail", text()}});
  // The command key is always present but may be null, while command_verify may be missing
  // altogether; note is always text and warning may be null.
  object step = record("WslSetupStep", {{"id", text()},
                                        {"title", text()},
                                        {"description", text()},
                                        {"substeps", list_of(text())},
                                        {"command", nullable(text())},
                                        optional("command_verify", text()),
                                        {"note", text()},
                                        {"warning", nullable(text())}});
  object trouble = record("WslTroubleshooting", {{"id", text()}, {"problem", text()}, {"solution", text()}});
  // Only the needed shape reports wsl_detected; the other carries a message in its place.
  return one_of({record("WslSetupGuide", {{"needed", constant(true)},
                                          {"wsl_detected", boolean()},
                                          {"prerequisites", list_of(prerequisite)},
                                          {"steps", list_of(step)},
                                          {"troubleshooting", list_of(trouble)}}),
                 // Not on Windows: the tools are there natively; the lists are empty.
                 record("WslNotNeeded", {{"needed", constant(false)},
                                         {"message", text()},
                                         {"prerequisites", list_of(prerequisite)},
                                         {"steps", list_of(step)},
                                         {"troubleshooting", list_of(trouble)}})});
}

// The answer pairs a schema builder with the media types it may be sent as: every type
// media_type_of can give, plus application/octet-stream. This way the type of any download is
// among those listed.
http::Answer attachment() {
  // Sent with the media type of the file's name (text/plain for report.txt).
  return {[] { return object{{"type", "string"}, {"format", "binary"}}; }, media_types_served()};
}

// A plain string schema, declared only as text/css.
http::Answer theme_css() {
  return {[] { return with_description(text(), "the custom theme's CSS; a comment when there is none"); }, {"text/css"}};
}

// any_value, because the stored layout is kept as the UI wrote it and has no fixed shape here.
object ui_config() {
  return with_description(any_value(), "the UI layout file as the UI stored it; {} when there is none");
}

// status can only be "ok", and removed can name only the two customization files.
object customization_reset() {
  return record("CustomizationReset",
                {{"status", text_enum({"ok"})},
                 {"removed", with_description(list_of(text_enum({"custom-theme.css", "ui-config.json"})), "the files that were deleted")}});
}

}  // namespace ostrel::gateway::answers
