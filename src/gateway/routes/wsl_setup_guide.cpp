/*
 * Builds the WSL setup guide as JSON from fixed text: four prerequisites, six ordered steps and
 * six troubleshooting entries, or a short answer saying no guide is needed. Each step is first
 * held as a Step value and then turned into an object by its to_json. Prerequisites and
 * troubleshooting entries are built directly by small helpers that fix their key names. Nothing is
 * cached or shared: every call to wsl_setup_guide rebuilds all three arrays, and its only input,
 * whether a WSL launcher was detected, is copied into the answer unchanged.
 */
#include "gateway/routes/wsl_setup_guide.hpp"

#include <boost/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace ostrel::gateway::routes {

namespace json = boost::json;

namespace {

// An absent optional becomes JSON null rather than a missing key, so a client reading a step
// always finds command and warning and only has to test for null.
json::value text_or_null(std::optional<std::string_view> text) {
  return text ? json::value(json::string(*text)) : json::value(nullptr);
}

// One prerequisite entry; all four use the same key order: id, label, detail.
json::object prerequisite(std::string_view id, std::string_view label, std::string_view detail) {
  return {{"id", id}, {"label", label}, {"detail", detail}};
}

// One guide step. It is filled by aggregate initialisation, so each entry in steps() lists its
// eight fields in exactly this declared order, with std::nullopt for a missing command, second
// command or warning. Moving or adding a field here shifts the meaning of every entry.
struct Step {
  std::string_view id, title, description;
  std::vector<std::string_view> substeps;
  std::optional<std::string_view> command;
  std::optional<std::string_view> command_verify;  // only the last step has a second command
  std::string_view note;
  std::optional<std::string_view> warning;

  // The keys come out as id, title, description, substeps, command, then command_verify only when
  // it is set, then note and warning. So command and warning are present on every step (null when
  // unset), while command_verify appears only on the verify step, the one step in steps() that
  // sets it.
  json::object to_json() const {
    json::array steps_in_order;
    // Sub-steps are copied as JSON strings in their listed order.
    for (auto substep : substeps) steps_in_order.emplace_back(json::string(substep));
    json::object step{{"id", id}, {"title", title}, {"description", description},
                      {"substeps", std::move(steps_in_order)}, {"command", text_or_null(command)}};
    if (command_verify) step["command_verify"] = *command_verify;
    step["note"] = note;
    step["warning"] = text_or_null(warning);
    return step;
  }
};

// One troubleshooting entry, pairing a problem text with its solution under a fixed id.
json::object trouble(std::string_view id, std::string_view problem, std::string_view solution) {
  return {{"id", id}, {"problem", problem}, {"solution", solution}};
}

// The four prerequisites in a fixed order: Windows version, administrator access, disk space,
// internet.
json::array prerequisites() {
  return {
      prerequisite("windows_version", "Windows 10 (version 2004+) or Windows 11",
                   "WSL 2 requires Windows 10 May 2020 Update (build 19041) or later. Press Win+R, type 'winver', and "
                   "press Enter to check your version."),
      prerequisite("admin_access", "Administrator access on this PC",
                   "You'll need to run one command as Administrator. If this is a work computer, you may need to ask "
                   "your IT department."),
      prerequisite("disk_space", "~2 GB of free disk space",
                   "Ubuntu needs about 1.5-2 GB for the base installation. Additional tools you install later will "
                   "need more space."),
      prerequisite("internet", "Internet connection",
                   "Required to download Ubuntu. The download is around 400-500 MB."),
  };
}

// The six steps run: open terminal, install, reboot, create user, update packages, verify. The
// returned array keeps this order. Only install_wsl, update_packages and verify carry a command to
// copy, and only reboot and create_user carry a warning.
json::array steps() {
  const std::vector<Step> steps = {
      {"open_terminal",
       "Open Terminal as Administrator",
       "Right-click the Start button (Windows icon, bottom-left) and select 'Terminal (Admin)' or 'PowerShell "
       "(Admin)' from the menu.",
       {"Right-click the Start button (or press Win + X)",
        "Click 'Terminal (Admin)' — on older Windows 10, look for 'Windows PowerShell (Admin)'",
        "Click 'Yes' on the User Account Control popup"},
       std::nullopt,
       std::nullopt,
       "You must use an Administrator terminal for the install command. A regular terminal will fail with a "
       "permissions error.",
       std::nullopt},
      {"install_wsl",
       "Install WSL and Ubuntu",
       "In the Administrator terminal, paste this command and press Enter. It will download and install everything "
       "automatically.",
       {"Copy the command below (click the copy button)", "Right-click in the terminal window to paste it",
        "Press Enter and wait — this will take 2-10 minutes", "You'll see progress messages as it downloads Ubuntu"},
       "wsl --install",
       std::nullopt,
       "This single command enables the WSL feature, downloads the Linux kernel, and installs Ubuntu. If you already "
       "have WSL with a different distro, run 'wsl --install -d Ubuntu' to add Ubuntu specifically.",
       std::nullopt},
      {"reboot",
       "Restart your computer",
       "Windows needs to restart to finish enabling WSL. Save all your work, close your apps, and restart.",
       {"Save any open documents and close your applications", "Click Start > Power > Restart (don't use Shut Down)",
        "Wait for your PC to fully restart and log back in",
        "After logging in, wait 30-60 seconds — Ubuntu may auto-launch"},
       std::nullopt,
       std::nullopt,
       "A full restart is required — just logging out and back in won't work. After rebooting, Ostrel will remember "
       "your progress so you can continue right where you left off.",
       "Make sure to use Restart, not Shut Down. Shut Down on Windows doesn't fully reset all system components due "
       "to Fast Startup."},
      {"create_user",
       "Set up your Linux account",
       "After the restart, an Ubuntu terminal window should pop up automatically. If it doesn't, open the Start menu "
       "and type 'Ubuntu' to launch it.",
       {"Wait for the message 'Enter new UNIX username:'",
        "Type a short, lowercase username (e.g. your first name) and press Enter",
        "Type a password when prompted — characters won't appear as you type, that's normal",
        "Re-type the password to confirm"},
       std::nullopt,
       std::nullopt,
       "This Linux username and password are completely separate from your Windows account. They're only used inside "
       "the Linux environment. Pick something short and easy to remember — you'll rarely need to type it.",
       "When typing your password, nothing will appear on screen — no dots, no asterisks, nothing. This is normal "
       "Linux behavior, not a bug. Just type your password and press Enter."},
      {"update_packages",
       "Update Linux packages",
       "While the Ubuntu terminal is still open, run this command to make sure everything is up to date. This ensures "
       "Ostrel has access to the latest tools.",
       {"Type the command below into the Ubuntu terminal", "Enter your Linux password if prompted",
        "Wait for it to finish — this takes 1-3 minutes"},
       "sudo apt update && sudo apt upgrade -y",
       std::nullopt,
       "This downloads security patches and updates for the Linux system. It's like running Windows Update but for "
       "your Linux environment.",
       std::nullopt},
      {"verify",
       "Verify everything works",
       "Open a new PowerShell or Command Prompt window (regular, not Admin) and run this command to confirm WSL is "
       "working.",
       {"Open a regular (non-Admin) PowerShell or Terminal", "Copy and paste the command below",
        "You should see 'Hello from Linux!' printed", "Then run the second command to see your Linux version"},
       "wsl echo 'Hello from Linux!'",
       "wsl lsb_release -a",
       "If both commands work, WSL is fully set up and ready. Ostrel can now use Linux tools like apt, pip, Docker, "
       "Git, compilers, and thousands of other programs.",
       std::nullopt},
  };
  // Each Step is converted in turn, so the output array keeps the vector's order.
  json::array out;
  for (const auto& step : steps) out.push_back(step.to_json());
  return out;
}

// Six troubleshooting entries. One solution text puts its two commands on separate lines, using
// newline characters inside the JSON string.
json::array troubleshooting() {
  return {
      trouble("not_recognized", "'wsl' is not recognized as a command",
              "Your Windows version may be too old. Press Win+R, type 'winver', and check that you're on Windows 10 "
              "version 2004 (build 19041) or later. If not, update Windows first via Settings > Update & Security > "
              "Windows Update."),
      trouble("virtualization", "Error about virtualization or Hyper-V not enabled",
              "You need to enable virtualization in your BIOS/UEFI. Restart your PC, press F2/Del/F12 during boot "
              "(varies by manufacturer) to enter BIOS, find 'Intel VT-x', 'AMD-V', or 'SVM Mode', enable it, save, "
              "and restart. You can also try running this in an Admin PowerShell: dism.exe /online /enable-feature "
              "/featurename:VirtualMachinePlatform /all /norestart"),
      trouble("ubuntu_no_launch", "Ubuntu doesn't open after restart",
              "Open the Start menu, type 'Ubuntu', and click on it. If it's not listed, open PowerShell as Admin and "
              "run: wsl --install -d Ubuntu. If that says it's already installed, try: wsl --set-default Ubuntu"),
      trouble("error_0x80370102", "Error 0x80370102 — virtualization not enabled",
              "This means hardware virtualization is disabled. Enter your BIOS settings (restart and press F2/Del) "
              "and look for Intel VT-x or AMD SVM and enable it. If you're in a virtual machine, enable nested "
              "virtualization in your VM settings."),
      trouble("error_0x80040154", "Error 0x80040154 — WSL feature not enabled",
              "Run these two commands in Admin PowerShell, then restart:\n"
              "dism.exe /online /enable-feature /featurename:Microsoft-Windows-Subsystem-Linux /all /norestart\n"
              "dism.exe /online /enable-feature /featurename:VirtualMachinePlatform /all /norestart"),
      trouble("slow_filesystem", "WSL feels slow or file access is laggy",
              "Store your project files inside the Linux filesystem (e.g. ~/projects/) rather than accessing /mnt/c/. "
              "Cross-filesystem access is significantly slower. You can also run 'wsl --update' to ensure you have "
              "the latest version."),
  };
}

}  // namespace

// The answer off Windows keeps the steps, prerequisites and troubleshooting keys as empty arrays,
// so a client can read them the same way in both answers. It has a message but no wsl_detected
// key, and needed is false.
json::object wsl_guide_not_needed() {
  return {{"needed", false},
          {"message",
           "You're already running on Linux/macOS. Ostrel has full access to Linux tools natively — no WSL needed."},
          {"steps", json::array{}},
          {"prerequisites", json::array{}},
          {"troubleshooting", json::array{}}};
}

// The full guide: needed is true, wsl_detected is passed through as given, and the three arrays
// are built fresh on each call. Unlike the answer off Windows, it carries no message.
json::object wsl_setup_guide(bool wsl_detected) {
  return {{"needed", true},
          {"wsl_detected", wsl_detected},
          {"prerequisites", prerequisites()},
          {"steps", steps()},
          {"troubleshooting", troubleshooting()}};
}

}  // namespace ostrel::gateway::routes
