#include "child_process.h"

#include <windows.h>

#include <string>
#include <vector>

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

using Output = ChildOptions::Output;

bool captured(Output mode) {
  return mode == Output::lines || mode == Output::whole || mode == Output::last_4k;
}

// The starter's environment with the options' changes, as a block for
// CreateProcessW: "NAME=value" texts, each ended by a NUL, then one more.
// Names are compared without case, as Windows does.
std::wstring environment_for(const ChildOptions& options) {
  auto name_of = [](const std::wstring& entry) {
    // A leading '=' belongs to the name ("=C:=C:\\folder").
    return entry.substr(0, entry.find(L'=', 1));
  };
  auto same = [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
  };
  std::vector<std::wstring> changed;
  for (const std::string& name : options.unset_env) changed.push_back(wide(name));
  for (const std::string& entry : options.set_env) changed.push_back(name_of(wide(entry)));
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1) {
    std::wstring text = entry;
    bool drop = false;
    for (const std::wstring& name : changed) drop = drop || same(name_of(text), name);
    if (!drop) block += text + L'\0';
  }
  FreeEnvironmentStringsW(strings);
  for (const std::string& entry : options.set_env) block += wide(entry) + L'\0';
  return block + L'\0';
}

// An inheritable copy of one of the starter's standard handles, or of NUL.
HANDLE inheritable(DWORD standard) {
  HANDLE copy = nullptr;
  HANDLE own = GetStdHandle(standard);
  if (own && own != INVALID_HANDLE_VALUE)
    DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
  return copy;
}

HANDLE null_device(DWORD access) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE device = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
  return device == INVALID_HANDLE_VALUE ? nullptr : device;
}

// The child's end of stdout or stderr as `mode` says; `pipe_write` is its
// pipe's write end when captured.
HANDLE output_handle(Output mode, HANDLE pipe_write, DWORD standard) {
  if (captured(mode)) return pipe_write;
  if (mode == Output::discard) return null_device(GENERIC_WRITE);
  return inheritable(mode == Output::to_stderr ? STD_ERROR_HANDLE : standard);
}

}  // namespace

ChildProcess::~ChildProcess() {
  cancel();
  wait();
  if (job_) CloseHandle(job_);
}

void ChildProcess::run(std::vector<std::string> argv, ChildOptions options, LineListener on_line,
                       std::function<void()> on_end, std::promise<bool>* started) {
  // A terminal device as stdin is a Linux thing.
  if (argv.empty() || options.input == ChildOptions::Input::terminal)
    return started->set_value(false);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  auto close_all = [&] {
    for (HANDLE handle : {out_read, out_write, err_read, err_write})
      if (handle) CloseHandle(handle);
  };
  if ((captured(options.out) && !CreatePipe(&out_read, &out_write, &inherit, 0)) ||
      (captured(options.err) && !CreatePipe(&err_read, &err_write, &inherit, 0))) {
    close_all();
    return started->set_value(false);
  }
  if (out_read) SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  if (err_read) SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = options.input == ChildOptions::Input::inherit ? inheritable(STD_INPUT_HANDLE)
                                                               : null_device(GENERIC_READ);
  HANDLE output = output_handle(options.out, out_write, STD_OUTPUT_HANDLE);
  HANDLE errors = output_handle(options.err, err_write, STD_ERROR_HANDLE);

  // The job ends the child when its last handle closes: when this object
  // goes, or when the starter dies and Windows closes its handles.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  // CreateProcessW looks a program named without a folder up on PATH
  // anyway, after the starter's own folder.
  std::wstring command;
  for (const std::string& arg : argv) command += (command.empty() ? L"" : L" ") + quoted(wide(arg));
  std::wstring folder = wide(options.directory);
  std::wstring environment = environment_for(options);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = errors;
  PROCESS_INFORMATION process = {};
  // Suspended until it is in the job, so that nothing it starts escapes.
  BOOL created = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                                environment.data(), folder.empty() ? nullptr : folder.c_str(),
                                &startup, &process);
  for (HANDLE handle : {input, output, errors})
    if (handle && handle != out_write && handle != err_write) CloseHandle(handle);
  if (out_write) CloseHandle(out_write);
  if (err_write) CloseHandle(err_write);
  out_write = err_write = nullptr;
  if (!created || !AssignProcessToJobObject(job, process.hProcess)) {
    if (created) {
      TerminateProcess(process.hProcess, 127);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
    CloseHandle(job);
    close_all();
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

  // One thread for each stream read: a pipe cannot be waited on with another.
  auto read_all = [this, &on_line](HANDLE pipe, Output mode, std::string* kept) {
    std::string pending;
    char buffer[8192];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
      take_output(mode, kept, &pending, buffer, got, on_line);
    take_output(mode, kept, &pending, buffer, 0, on_line);
    CloseHandle(pipe);
  };
  std::thread err_reader;
  if (err_read) err_reader = std::thread(read_all, err_read, options.err, &err_);
  if (out_read) read_all(out_read, options.out, &out_);
  if (err_reader.joinable()) err_reader.join();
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

void ChildProcess::kill() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pid_ < 0 || ended_ || !job_) return;
  TerminateJobObject(job_, 128 + 9);
}
