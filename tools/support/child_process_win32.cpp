#include "child_process.h"

#include <windows.h>

#include <string>

namespace {

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return L"";
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
  return text;
}

// One argument as the C runtime's parser reads it back: quoted, with the
// backslashes before a quote doubled.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring result = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      result.append(backslashes * 2 + 1, L'\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    result += c;
  }
  result.append(backslashes, L'\\');
  return result + L"\"";
}

}  // namespace

ChildProcess::~ChildProcess() {
  cancel();
  wait();
  if (job_) CloseHandle(job_);
}

void ChildProcess::run(std::vector<std::string> argv, std::string directory,
                       LineListener on_line, std::function<void()> on_end,
                       std::promise<bool>* started) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return started->set_value(false);
  if (!CreatePipe(&err_read, &err_write, &inherit, 0)) {
    CloseHandle(out_read);
    CloseHandle(out_write);
    return started->set_value(false);
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);

  // The job ends the child when its last handle closes: when this object
  // goes, or when the server dies and Windows closes its handles.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  std::wstring command;
  for (const std::string& arg : argv) command += (command.empty() ? L"" : L" ") + quoted(wide(arg));
  std::wstring folder = wide(directory);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process = {};
  // Suspended until it is in the job, so that nothing it starts escapes.
  BOOL created = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                                folder.empty() ? nullptr : folder.c_str(), &startup, &process);
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
  if (!created || !AssignProcessToJobObject(job, process.hProcess)) {
    if (created) {
      TerminateProcess(process.hProcess, 127);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
    CloseHandle(job);
    CloseHandle(out_read);
    CloseHandle(err_read);
    return started->set_value(false);
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pid_ = static_cast<long>(process.dwProcessId);
    job_ = job;
  }
  started->set_value(true);

  std::thread err_reader([this, err_read] {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(err_read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      err_.append(buffer, got);
      if (err_.size() > 4096) err_.erase(0, err_.size() - 4096);
    }
    CloseHandle(err_read);
  });
  std::string pending;
  char buffer[8192];
  DWORD got = 0;
  while (ReadFile(out_read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (on_line) on_line(line);
    }
  }
  if (!pending.empty() && on_line) on_line(pending);
  CloseHandle(out_read);
  err_reader.join();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    status_ = static_cast<int>(code);
  }
  if (on_end) on_end();
}

void ChildProcess::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pid_ < 0 || ended_ || !job_) return;
  // A console program has no SIGTERM; the job ends it and all it started.
  TerminateJobObject(job_, 128 + 15);
}
