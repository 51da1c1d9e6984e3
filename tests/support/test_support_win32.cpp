// Windows side of the test helpers: temporary folders, read-only views and
// child processes, through the wide-character system interface.
#include "tests/support/test_support.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace testsupport {
namespace {

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Quotes one argument the way CommandLineToArgvW and the C runtime split it.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

// The standard streams of a child are read as text: CR LF becomes LF.
std::string AsText(std::string bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out += bytes[i];
  }
  return out;
}

HANDLE InheritableFile(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("no temporary folder");
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::wstring candidate = std::wstring(base, n) + L"convtest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(counter++);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = Narrow(candidate);
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The long-path form, for folders a test made deeper than 260 characters.
  std::filesystem::path root(L"\\\\?\\" + Widen(path_));
  // Make read-only test files removable again.
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(root, ec);
}

namespace {

// Whether write access to a file of `folder` is refused.
bool WritesRefusedIn(const std::wstring& folder) {
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(folder), ec)) {
    HANDLE h = CreateFileW(e.path().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;
    CloseHandle(h);
    return false;
  }
  return false;
}

// The Linux path of a file under Wine (whose kernel32 exports
// wine_get_unix_file_name); empty on Windows itself.
std::string LinuxPathUnderWine(const std::wstring& path) {
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  FARPROC found = kernel ? GetProcAddress(kernel, "wine_get_unix_file_name") : nullptr;
  if (!found) return {};
  auto convert = reinterpret_cast<UnixFileName>(reinterpret_cast<void (*)()>(found));
  char* unix = convert(path.c_str());
  if (!unix) return {};
  std::string out(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

// Runs a Linux shell script under Wine with the given arguments ($1, ...)
// and waits until it has written its answer to `answerFile` (Wine does not
// wait for Linux programs it starts): the answer, or empty after 20 s.
std::string RunLinuxScript(const std::string& script, const std::vector<std::string>& args,
                           const std::string& answerFile) {
  std::wstring commandLine = L"Z:\\bin\\sh -c " + QuoteArgument(Widen(script)) + L" sh";
  for (const auto& a : args) commandLine += L" " + QuoteArgument(Widen(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi)) {
    return {};
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  const std::wstring answer = Widen(answerFile);
  for (int waited = 0; waited < 20000; waited += 20) {
    if (GetFileAttributesW(answer.c_str()) != INVALID_FILE_ATTRIBUTES) {
      std::string text = ReadFileBytes(answerFile);
      DeleteFileW(answer.c_str());
      return text;
    }
    Sleep(20);
  }
  return {};
}

}  // namespace

// Windows has no read-only mounts for a test to make: the view is a copy of
// the folder's files with the read-only attribute, which refuses write
// access the same way.
ReadOnlyView::ReadOnlyView(const std::string& folder) {
  std::error_code ec;
  const std::wstring view = Widen(view_.path());
  for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(Widen(folder)), ec)) {
    if (!e.is_regular_file(ec)) continue;
    std::filesystem::path target = std::filesystem::path(view) / e.path().filename();
    if (!std::filesystem::copy_file(e.path(), target, ec)) return;
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
  }
  if (ec) return;
  if (WritesRefusedIn(view)) {
    mounted_ = true;
    return;
  }
  // The read-only attribute does not bind: Wine run by the superuser. The
  // copy is then mounted read-only onto itself on the Linux side, which
  // refuses writing to everyone (as the Linux tests' view does); where
  // mounting is not permitted the test is skipped.
  const std::string linuxPath = LinuxPathUnderWine(view);
  if (linuxPath.empty()) return;
  const std::string answer = view_.path() + ".mount";
  const std::string said = RunLinuxScript(
      "d=$(realpath \"$1\") && mount --bind \"$d\" \"$d\" && "
      "{ mount -o remount,bind,ro \"$d\" && r=$d || umount \"$d\"; }; echo \"$r\" > \"$2.part\"; mv \"$2.part\" \"$2\"",
      {linuxPath, LinuxPathUnderWine(Widen(answer))}, answer);
  linuxMount_ = said.substr(0, said.find('\n'));
  mounted_ = !linuxMount_.empty() && WritesRefusedIn(view);
}

ReadOnlyView::~ReadOnlyView() {
  if (linuxMount_.empty()) return;
  const std::string answer = view_.path() + ".umount";
  RunLinuxScript("umount \"$1\"; echo done > \"$2.part\"; mv \"$2.part\" \"$2\"",
                 {linuxMount_, LinuxPathUnderWine(Widen(answer))}, answer);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv) {
  TempDir tmp;
  ProcessResult r;
  std::wstring outPath = Widen(tmp.File("stdout")), errPath = Widen(tmp.File("stderr"));
  HANDLE in = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = InheritableFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = InheritableFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);

  std::wstring commandLine = QuoteArgument(Widen(program));
  for (const auto& a : args) commandLine += L" " + QuoteArgument(Widen(a));

  // The environment: this process's own with the extra settings on top.
  std::map<std::wstring, std::wstring, std::less<>> env;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (wchar_t* e = block; *e; e += wcslen(e) + 1) {
      std::wstring entry(e);
      std::size_t eq = entry.find(L'=', 1);
      if (eq != std::wstring::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& e : extraEnv) {
    std::wstring entry = Widen(e);
    std::size_t eq = entry.find(L'=');
    if (eq != std::wstring::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::wstring envBlock;
  for (const auto& [k, v] : env) envBlock += k + L"=" + v + L'\0';
  envBlock += L'\0';

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, envBlock.data(), nullptr, &si, &pi);
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  if (!started) return r;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  r.exitStatus = static_cast<int>(code);
  r.out = AsText(ReadFileBytes(tmp.File("stdout")));
  r.err = AsText(ReadFileBytes(tmp.File("stderr")));
  return r;
}

bool MakeFolders(const std::string& path) {
  // The long-path form takes folders of any length; each level is made in turn.
  std::wstring wide = Widen(path);
  for (auto& c : wide) {
    if (c == L'/') c = L'\\';
  }
  wide = L"\\\\?\\" + wide;
  for (std::size_t cut = wide.find(L'\\', 7); ; cut = wide.find(L'\\', cut + 1)) {
    std::wstring level = cut == std::wstring::npos ? wide : wide.substr(0, cut);
    if (!CreateDirectoryW(level.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    if (cut == std::wstring::npos) return true;
  }
}

ProcessResult RunProcessOnTerminal(const std::string&, const std::vector<std::string>&,
                                   const std::vector<std::string>&) {
  return {};
}

bool TerminalRunsAvailable() { return false; }

std::string FullDevicePath() { return {}; }

bool LinkToFullDevice(const std::string&) { return false; }

void SetEnvironment(const char* name, const char* value) {
  _putenv_s(name, value ? value : "");  // an empty value removes the variable
}

void SetTimeZone(const char* tz) {
  SetEnvironment("TZ", tz);
  _tzset();
}

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& args) {
  std::wstring commandLine = QuoteArgument(Widen(program));
  for (const auto& a : args) commandLine += L" " + QuoteArgument(Widen(a));
  HANDLE in = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = InheritableFile(L"NUL", GENERIC_WRITE, OPEN_EXISTING);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi{};
  // Without a console of its own: a console program given CREATE_NO_WINDOW
  // gets a hidden console, whose host (conhost.exe, under Wine a process
  // that keeps the test run's output open) can outlive a program killed
  // below and hold up whoever waits for that output to end.
  started_ = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                            nullptr, &si, &pi) != 0;
  CloseHandle(in);
  CloseHandle(out);
  if (started_) {
    CloseHandle(pi.hThread);
    id_ = reinterpret_cast<long long>(pi.hProcess);
  }
}

BackgroundProcess::~BackgroundProcess() {
  if (!started_) return;
  if (!waited_) {
    Kill();
    Wait();
  }
  CloseHandle(reinterpret_cast<HANDLE>(id_));
}

bool BackgroundProcess::Kill() {
  if (!started_ || waited_) return false;
  HANDLE h = reinterpret_cast<HANDLE>(id_);
  if (WaitForSingleObject(h, 0) != WAIT_TIMEOUT) return false;
  killed_ = TerminateProcess(h, 255) != 0;
  return killed_;
}

int BackgroundProcess::Wait() {
  if (!started_) return -1;
  if (!waited_) {
    HANDLE h = reinterpret_cast<HANDLE>(id_);
    WaitForSingleObject(h, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    waited_ = true;
    status_ = killed_ ? -1 : static_cast<int>(code);
  }
  return status_;
}

std::string MissingFileText() {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string s = n > 0 && text ? Narrow(std::wstring(text, n)) : std::string();
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace testsupport
