/*
 * Applies a self-update to this installation and answers with a JSON object that records each
 * command run. apply_update refuses while another apply runs or a restart is pending, marks
 * `applying`, and clears it however the apply ends. apply moves Windows launchers aside, then
 * either fast-forwards a git checkout and reinstalls it editable, or upgrades the package from the
 * index, retrying once after deleting metadata pip cannot uninstall. A fresh interpreter then
 * reports the installed version. When that version is unchanged, the index is asked for the newest
 * compatible release, which is pinned, or the answer says none newer fits. Only a changed version
 * schedules the restart.
 */
#include "update/installer.hpp"

#include "components/net/http_client.hpp"
#include "update/commands.hpp"

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace ostrel::update {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// Run by the installation's interpreter with "-c" as a separate process, so it reports the version
// now on disk rather than one loaded earlier.
const std::string kProbe = "import importlib.metadata; print(importlib.metadata.version('ostrel-ai'))";
// Prints the distribution's `_path`, the folder holding its metadata; the caller checks it is a
// directory before deleting it.
const std::string kMetadataFolder =
    "import importlib.metadata; print(importlib.metadata.distribution('ostrel-ai')._path)";

json::object step(const char* name, bool success, std::string output) {
  return {{"step", name}, {"success", success}, {"output", std::move(output)}};
}

// A pip step: its output is the trimmed standard output, else the cleaned error, at most 500
// characters.
json::object pip_step(const char* name, const CommandResult& result) {
  std::string output = trimmed(result.out);
  if (output.empty()) output = clean_pip_stderr(result.err);
  return step(name, result.exit_code == 0, first_characters(output, 500));
}

// Each byte goes through unsigned char first so bytes above 127 are valid arguments to
// std::tolower; used to match pip's error text whatever its case.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Windows launchers ("ostrel.exe", "ostrel-*.exe") cannot be replaced while they run: they are
// moved aside to "<name>.exe.old" before pip runs. After a successful install the copies are
// deleted; when the apply ends any other way they are moved back, so the user keeps a launcher.
class LaunchersAside {
 public:
  // On any other system nothing is moved, `moved_` stays empty and the destructor does nothing.
  LaunchersAside(const Installation& installation, const platform::Platform& platform) {
    if (platform.system() != "Windows") return;
    const fs::path interpreter_dir = fs::path(installation.interpreter).parent_path();
    std::error_code ec;
    fs::path scripts = interpreter_dir / "Scripts";
    // Without a "Scripts" folder beside the interpreter, the launchers are looked for in the
    // interpreter's own folder.
    if (!fs::is_directory(scripts, ec)) scripts = interpreter_dir;
    // The loose pattern needs more than 11 characters: "ostrel-" (7) plus ".exe" (4) is 11, so
    // "ostrel-.exe" is rejected and "ostrel-x.exe" (12) accepted.
    auto matches = [](const std::string& name, bool exact) {
      if (exact) return name == "ostrel.exe";
      return name.size() > 11 && name.starts_with("ostrel-") && name.ends_with(".exe");
    };
    // Two passes move "ostrel.exe" before the other launchers; the "*.exe.old" copies made by the
    // first pass end in ".old", so the second pass never matches them.
    for (bool exact : {true, false}) {
      for (fs::directory_iterator it(scripts, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path launcher = it->path();
        if (!matches(launcher.filename().string(), exact)) continue;
        fs::path backup = launcher;
        backup += ".old";
        std::error_code move_error;
        // A copy left by an earlier apply is removed first; its failure is ignored, and only the
        // rename's outcome decides whether this launcher counts as moved.
        fs::remove(backup, move_error);
        fs::rename(launcher, backup, move_error);
        // Only launchers really moved are recorded, so the destructor touches no file it did not
        // create.
        if (!move_error) moved_.emplace_back(backup, launcher);
      }
    }
  }
  LaunchersAside(const LaunchersAside&) = delete;
  LaunchersAside& operator=(const LaunchersAside&) = delete;

  // Runs on every exit from apply, failure answers and exceptions included, since the object lives
  // in apply's coroutine frame.
  ~LaunchersAside() {
    for (const auto& [backup, launcher] : moved_) {
      std::error_code ignored;
      if (installed_) fs::remove(backup, ignored);
      else fs::rename(backup, launcher, ignored);
    }
  }
  // The new launchers are in place: the copies go when this ends.
  void installed() { installed_ = true; }

 private:
  std::vector<std::pair<fs::path, fs::path>> moved_;
  bool installed_ = false;
};

// The version a fresh interpreter reports now, or `fallback`.
boost::asio::awaitable<std::string> probe_version(const Installation& installation, std::string fallback) {
  try {
    std::vector<std::string> probe{installation.interpreter, "-c", kProbe};
    // run throws when the interpreter cannot be started; the handler below then yields the
    // fallback.
    auto result = co_await run(std::move(probe));
    const std::string reported = trimmed(result.out);
    // A zero exit that prints nothing also yields the fallback.
    if (result.exit_code == 0 && !reported.empty()) co_return reported;
  } catch (const std::exception&) {
    // An interpreter that cannot even start reports nothing new.
  }
  // Callers pass the installed version, so an unchanged result means nothing new was installed or
  // the probe failed.
  co_return fallback;
}

// Deletes the installed metadata folder of "ostrel-ai" when it exists; its name, or nothing.
boost::asio::awaitable<std::optional<std::string>> remove_broken_metadata(const Installation& installation) {
  try {
    std::vector<std::string> locate{installation.interpreter, "-c", kMetadataFolder};
    auto result = co_await run(std::move(locate));
    const fs::path folder = trimmed(result.out);
    std::error_code ec;
    // A failed lookup, empty output or a path that is not a directory deletes nothing and reports
    // nothing.
    if (result.exit_code != 0 || folder.empty() || !fs::is_directory(folder, ec)) co_return std::nullopt;
    fs::remove_all(folder, ec);
    // Only the last path component is reported, the metadata folder's own name.
    co_return folder.filename().string();
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

struct IndexVersions {
  std::optional<json::value> published;   // the index's newest published version (text or null)
  std::optional<std::string> compatible;  // the newest release with a wheel for this installation
};

boost::asio::awaitable<IndexVersions> ask_index(Updater& updater) {
  IndexVersions versions;
  try {
    net::HttpRequest request{.url = updater.installation().pypi_url + "/pypi/" + kPypiPackage + "/json", .timeout = 8s,
                             .max_response_bytes = kIndexAnswerCap};
    request.follow_redirects = false;  // the index answers here or not at all
    auto response = co_await net::fetch(std::move(request));
    // Only a success carries the index document; anything else leaves both versions unknown.
    if (response.status < 200 || response.status > 299) co_return versions;
    // Parsing runs on the worker pool, off the loop; malformed text throws and leaves both
    // versions empty.
    const json::value document =
        co_await base::run_blocking(updater.pool(), [&] { return json::parse(response.body); });
    json::value published = nullptr;
    if (const auto* info = document.as_object().if_contains("info")) {
      if (const auto* version = info->as_object().if_contains("version")) published = *version;
    }
    // The throw comes before either field is set, so a non-text version leaves both unknown.
    if (!published.is_string() && !published.is_null()) throw packaging::TypeError("version must be a string");
    versions.published = published;
    // If this throws, `published` is already set and only `compatible` stays empty.
    versions.compatible = co_await base::run_blocking(updater.pool(), [&] {
      return packaging::latest_compatible_release_version(document, nullptr, nullptr, updater.running());
    });
  } catch (const std::exception&) {
    // Unknown versions: the answer says the installation is the newest it knows of.
  }
  co_return versions;
}

json::object failure(std::string error, json::array steps, const std::string& previous) {
  return {{"success", false}, {"error", std::move(error)}, {"steps", std::move(steps)}, {"previous_version", previous}};
}

// The commands ran but no newer version took effect; restart_required is false so no restart is
// awaited.
json::object not_updated(std::string error, const std::string& previous, const std::string& new_version,
                         json::array steps) {
  return {{"success", false},         {"error", std::move(error)}, {"previous_version", previous},
          {"new_version", new_version}, {"steps", std::move(steps)}, {"restart_required", false}};
}

boost::asio::awaitable<json::object> apply(Updater& updater) {
  const Installation& installation = updater.installation();
  const std::string& installed = installation.version;
  const std::string& python = installation.interpreter;
  json::array steps;
  // Constructed before any command so its destructor covers each return below, restoring the
  // launchers unless installed() was reached.
  LaunchersAside launchers(installation, updater.platform());

  if (installation.is_git) {
    const std::string checkout = installation.pkg_dir.string();
    // With --ff-only the pull fails instead of merging when the local branch has diverged.
    std::vector<std::string> git_pull{"git", "pull", "--ff-only", "origin", "main"};
    auto pull = co_await run(std::move(git_pull), checkout, 120s);
    std::string output = trimmed(pull.out);
    if (output.empty()) output = trimmed(pull.err);
    steps.push_back(step("git_pull", pull.exit_code == 0, output));
    if (pull.exit_code != 0) co_return failure("git pull failed: " + trimmed(pull.err), std::move(steps), installed);

    std::vector<std::string> editable_install{python, "-m", "pip", "install", "-e", "."};
    auto install = co_await run(std::move(editable_install), checkout, 120s);
    steps.push_back(pip_step("pip_install", install));
    if (install.exit_code != 0)
      co_return failure("pip install failed: " + first_characters(clean_pip_stderr(install.err), 300), std::move(steps),
                        installed);
  } else {
    const std::vector<std::string> upgrade = {python, "-m", "pip", "install", "--upgrade", "--no-cache-dir", kPypiPackage};
    auto result = co_await run(upgrade, std::nullopt, 180s);
    steps.push_back(pip_step("pip_upgrade", result));
    // Only this error, matched case-insensitively, leads to the retry, and there is at most one.
    if (result.exit_code != 0 && lower(result.err).find("no record file") != std::string::npos) {
      // Metadata without its file list: pip cannot uninstall the old version until it is gone.
      if (auto removed = co_await remove_broken_metadata(installation))
        steps.push_back(step("remove_broken_metadata", true, "Removed " + *removed));
      result = co_await run(upgrade, std::nullopt, 180s);
      steps.push_back(pip_step("pip_upgrade_retry", result));
    }
    if (result.exit_code != 0)
      co_return failure("pip upgrade failed: " + first_characters(clean_pip_stderr(result.err), 300), std::move(steps),
                        installed);
  }
  // Reached only after a successful install: the copies are now deleted on exit, even if the check
  // below ends in a not-updated answer.
  launchers.installed();

  std::string new_version = co_await probe_version(installation, installed);
  if (new_version == installed) {
    // pip kept the installed version: is a newer release installable here?
    IndexVersions index = co_await ask_index(updater);
    const auto& compatible = index.compatible;
    // Example: installed "1.4.0" and compatible "1.5.0" installs "ostrel-ai==1.5.0"; an unknown,
    // empty or not newer compatible version goes to the else branch.
    if (compatible && !compatible->empty() && packaging::version_newer(*compatible, installed)) {
      const std::string& pinned = *compatible;
      std::vector<std::string> pinned_install{python, "-m", "pip", "install", "--upgrade", "--no-cache-dir",
                                              std::string(kPypiPackage) + "==" + pinned};
      auto result = co_await run(std::move(pinned_install), std::nullopt, 180s);
      steps.push_back(pip_step("pip_upgrade_pinned", result));
      // The version is probed again only if the pinned install exited 0; otherwise it stays equal
      // to `installed`.
      if (result.exit_code == 0) new_version = co_await probe_version(installation, new_version);
      if (new_version == installed)
        co_return not_updated("Automatic update to v" + pinned + " did not complete. Please try again, or run: pip install --upgrade ostrel-ai==" + pinned,
                              installed, pinned, std::move(steps));
    } else {
      // Example: installed "1.4.0", compatible "1.4.0", published "1.5.0" gives latest_known
      // "1.4.0", and since 1.5.0 is newer the message about platform wheels is chosen.
      const std::string latest_known = compatible && !compatible->empty() ? *compatible : installed;
      std::string error = "Already on the latest version (" + latest_known + ").";
      if (index.published && index.published->is_string() && !index.published->get_string().empty() &&
          packaging::version_newer(index.published->get_string(), latest_known))
        error = "Already on the latest version available for your platform (" + latest_known + "). The newer release v" +
                std::string(index.published->get_string()) +
                " is still publishing platform wheels. Please try again in a few minutes.";
      co_return not_updated(std::move(error), installed, latest_known, std::move(steps));
    }
  }

  // Reached only when the reported version changed; this sets restart_pending before the answer
  // returns.
  updater.schedule_restart();
  co_return json::object{{"success", true},
                         {"previous_version", installed},
                         {"new_version", new_version},
                         {"steps", std::move(steps)},
                         {"restart_required", true}};
}

}  // namespace

// The check and the flag are set with no await between them, so two requests on the loop cannot
// both pass.
boost::asio::awaitable<json::object> apply_update(Updater& updater) {
  if (updater.applying || updater.restart_pending())
    co_return failure("An update is already in progress", json::array{}, updater.installation().version);
  updater.applying = true;
  // Its destructor clears `applying` on every way out of apply, exceptions included.
  struct Done {
    Updater& updater;
    ~Done() { updater.applying = false; }
  } done{updater};
  // Awaited here so `done` lives until apply has finished.
  co_return co_await apply(updater);
}

}  // namespace ostrel::update
