#include "platform/run_capture.hpp"

#include <windows.h>

#include <system_error>
#include <thread>

namespace ostrel::platform {

namespace {

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// One argument as the C runtime's command-line parser reads it back: quoted when it holds a
// space, a tab or a quote (or is empty); a quote escaped; backslashes doubled where they precede
// a quote.
void append_argument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

struct Handle {
  HANDLE h = nullptr;
  ~Handle() { close(); }
  void close() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
  }
};

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

}  // namespace

CapturedRun run_capture(const std::vector<std::string>& command, std::chrono::milliseconds timeout,
                        std::size_t max_output) {
  std::wstring line;
  for (const auto& arg : command) append_argument(line, wide(arg));

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle read_end, write_end, nothing;
  if (!::CreatePipe(&read_end.h, &write_end.h, &inheritable, 0)) fail("pipe");
  ::SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
  nothing.h = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
  if (nothing.h == INVALID_HANDLE_VALUE) fail("NUL");

  // The program and whatever it starts belong to a job, so a time limit ends all of them.
  Handle job;
  job.h = ::CreateJobObjectW(nullptr, nullptr);
  if (job.h == nullptr) fail("job object");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing.h;
  startup.hStdOutput = write_end.h;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &started))
    fail("cannot run " + command.at(0));
  Handle process{started.hProcess}, thread{started.hThread};
  ::AssignProcessToJobObject(job.h, process.h);
  ::ResumeThread(thread.h);
  write_end.close();  // the child holds the only writing end now

  CapturedRun run;
  std::thread reader([&] {
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(read_end.h, buf, sizeof buf, &got, nullptr) && got > 0) {
      const auto room = max_output - std::min(max_output, run.output.size());
      run.output.append(buf, std::min<std::size_t>(room, got));
    }
  });
  const DWORD waited = ::WaitForSingleObject(process.h, static_cast<DWORD>(timeout.count()));
  run.timed_out = waited == WAIT_TIMEOUT;
  if (run.timed_out) {
    ::TerminateJobObject(job.h, 1);
    ::WaitForSingleObject(process.h, INFINITE);
  } else {
    DWORD code = 0;
    if (::GetExitCodeProcess(process.h, &code)) run.exit_code = static_cast<int>(code);
  }
  // A program it started may still hold the pipe: ending the job closes it, so the reader ends.
  ::TerminateJobObject(job.h, 1);
  reader.join();
  return run;
}

}  // namespace ostrel::platform
