// Downloads against the loopback servers of tools/download_server.py (ports in the
// BRINDLEX_DL_* variables, set by tools/with-download-server.sh), through the worker's
// real path, with a hidden window that collects the script calls posted to the page.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/disk_write.h"
#include "app/ui_messages.h"
#include "net/curl_request.h"
#include "net/download_worker.h"
#include "net/root_certificates.h"
#include "net/running_downloads.h"
#include "net/system_proxy.h"
#include "wke/custom_messages.h"
#include "unit/test_support.h"
#include "wke/wke_window.h"

namespace {

// The server's generated body: the same formula as download_server.py.
std::string GeneratedBody(size_t size, uint32_t seed) {
  std::string body(size, '\0');
  const uint32_t base = seed * 0x9E3779B9u;
  for (size_t i = 0; i < size; ++i) {
    const uint32_t x = static_cast<uint32_t>(i) * 2654435761u + base;
    body[i] = static_cast<char>(((x >> 16) ^ (i >> 12)) & 0xFF);
  }
  return body;
}

std::string Md5Hex(const std::string& data) {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  BYTE digest[16] = {};
  DWORD length = sizeof(digest);
  std::string hex;
  if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
      CryptCreateHash(provider, CALG_MD5, 0, 0, &hash) &&
      CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()),
                    static_cast<DWORD>(data.size()), 0) &&
      CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0)) {
    static const char kDigits[] = "0123456789abcdef";
    for (BYTE b : digest) {
      hex += kDigits[b >> 4];
      hex += kDigits[b & 15];
    }
  }
  if (hash) CryptDestroyHash(hash);
  if (provider) CryptReleaseContext(provider, 0);
  return hex;
}

std::string Narrow(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) {
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &narrow[0], size, nullptr, nullptr);
  }
  return narrow;
}

// A hidden message window standing in for the host window: it collects every script
// call string posted to it, in the order the page would run them.
class ScriptCallSink {
 public:
  ScriptCallSink() {
    static const ATOM kClass = [] {
      WNDCLASSW wc = {};
      wc.lpfnWndProc = &ScriptCallSink::WindowProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"BrindlexDownloadTestSink";
      return RegisterClassW(&wc);
    }();
    hwnd_ = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(kClass)), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~ScriptCallSink() {
    Drain();
    DestroyWindow(hwnd_);
  }
  HWND hwnd() const { return hwnd_; }

  // Runs the window's messages until `done` holds or the time is up.
  bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 20000) {
    const DWORD start = GetTickCount();
    while (!done()) {
      if (GetTickCount() - start > timeoutMs) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLPOSTMESSAGE);
      Drain();
    }
    return true;
  }
  void Drain() {
    MSG msg;
    while (PeekMessageW(&msg, hwnd_, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }

  size_t Count(const std::string& prefix) const {
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
      return call.compare(0, prefix.size(), prefix) == 0;
    });
  }
  // The numbers of every call of `name`, in the order posted.
  std::vector<long> Numbers(const std::string& name) const {
    std::vector<long> numbers;
    const std::string head = name + "(";
    for (const std::string& call : calls) {
      if (call.compare(0, head.size(), head) == 0 && call.back() == ')') {
        numbers.push_back(strtol(call.c_str() + head.size(), nullptr, 10));
      }
    }
    return numbers;
  }
  // Index in `calls` of the first call of `name`, or -1.
  int IndexOf(const std::string& name) const {
    const std::string head = name + "(";
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].compare(0, head.size(), head) == 0) return static_cast<int>(i);
    }
    return -1;
  }

  std::vector<std::string> calls;
  std::function<void(const std::string&)> onCall;  // runs as each call arrives

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_WKE_RUN_JS) {
      std::unique_ptr<char[]> call(reinterpret_cast<char*>(wParam));
      auto* self = reinterpret_cast<ScriptCallSink*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      if (self && call) {
        self->calls.emplace_back(call.get());
        if (self->onCall) self->onCall(self->calls.back());
      }
      return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }

  HWND hwnd_ = nullptr;
};

// Checks what the page hears for one download whose size is known: percentages in
// 1..100, rising, 100 exactly once and last, then one finished call after them.
void ExpectFullProgress(const ScriptCallSink& sink, const std::string& progress,
                        const std::string& finished) {
  const std::vector<long> percents = sink.Numbers(progress);
  ASSERT_FALSE(percents.empty()) << progress;
  for (size_t i = 0; i < percents.size(); ++i) {
    EXPECT_GE(percents[i], 1) << progress;
    EXPECT_LE(percents[i], 100) << progress;
    if (i > 0) {
      EXPECT_GT(percents[i], percents[i - 1]) << progress;
    }
  }
  EXPECT_EQ(std::count(percents.begin(), percents.end(), 100L), 1) << progress;
  EXPECT_EQ(percents.back(), 100) << progress;
  EXPECT_EQ(sink.Numbers(finished), std::vector<long>{1}) << finished;
  // Calls of one download run in the order posted: every progress call before the end.
  int lastProgress = -1;
  for (size_t i = 0; i < sink.calls.size(); ++i) {
    if (sink.calls[i].compare(0, progress.size() + 1, progress + "(") == 0) {
      lastProgress = static_cast<int>(i);
    }
  }
  EXPECT_LT(lastProgress, sink.IndexOf(finished));
}

class DownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* http = getenv("BRINDLEX_DL_HTTP");
    ASSERT_TRUE(http && *http) << "run under tests/tools/with-download-server.sh (ctest does)";
    ASSERT_TRUE(CurlRequest::GlobalInit());
  }

  static std::string Url(const char* portVariable, const std::string& route,
                         const char* scheme = "http") {
    const char* port = getenv(portVariable);
    return std::string(scheme) + "://127.0.0.1:" + (port ? port : "0") + route;
  }
  static std::string Http(const std::string& route) { return Url("BRINDLEX_DL_HTTP", route); }
  static std::string Body(size_t size, uint32_t seed, const std::string& extra = "") {
    return Http("/body?size=" + std::to_string(size) + "&seed=" + std::to_string(seed) + extra);
  }

  // Starts the download worker as the message loop does: a copied message that owns
  // its task, on a thread of its own.
  std::thread Start(const std::string& url, const std::wstring& path,
                    const std::string& progress, const std::string& finished) {
    auto task = std::make_unique<DownloadTask>();
    task->hwnd = sink_.hwnd();
    task->url = url;
    task->filePath = Narrow(path);
    task->progressCallbackName = progress;
    task->finishedCallbackName = finished;
    auto message = std::make_unique<MSG>();
    message->hwnd = sink_.hwnd();
    message->message = WM_WKE_DOWNLOAD;
    message->wParam = reinterpret_cast<WPARAM>(task.release());
    return std::thread(RunDownloadTask, std::move(message));
  }

  // One download to its end; returns once its worker has ended and its calls are in.
  void Run(const std::string& url, const std::wstring& path, const std::string& progress = "p",
           const std::string& finished = "d") {
    std::thread worker = Start(url, path, progress, finished);
    worker.join();
    sink_.Drain();
  }

  // Names of the plain files in the test's folder.
  std::vector<std::wstring> Files() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder_.path() + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
  }

  bool NoPartFiles() const {
    for (const std::wstring& name : Files()) {
      if (name.size() >= 5 && name.compare(name.size() - 5, 5, L".part") == 0) return false;
    }
    return true;
  }

  // One download straight through DownloadFile, with resume pauses short enough for
  // a test; returns the log it wrote. The page's calls are in sink_.
  std::string Direct(const std::string& url, const std::wstring& path) {
    DownloadTask task;
    task.hwnd = sink_.hwnd();
    task.progressCallbackName = "p";
    task.finishedCallbackName = "d";
    TransferLimits limits;
    limits.firstResumePauseMilliseconds = 20;
    sink_.calls.clear();
    test_support::StdoutCapture log;
    CurlRequest::Instance().DownloadFile(url.c_str(), Narrow(path).c_str(),
                                         ReportDownloadProgress, &task, limits);
    sink_.Drain();
    return log.Text();
  }

  // A JSON route of the server: /served?id= (the requests of one download and the
  // body bytes sent) or /proxied (the requests the forward proxy took).
  nlohmann::json ServerJson(const std::string& route) {
    const std::wstring path = folder_.File(L"server.json");
    CurlRequest::Instance().DownloadFile(Http(route).c_str(), Narrow(path).c_str(), nullptr,
                                         nullptr);
    const std::string text = test_support::ReadBytes(path);
    DeleteFileW(path.c_str());
    return nlohmann::json::parse(text, nullptr, false);
  }

  ScriptCallSink sink_;
  test_support::TempDir folder_;
};

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(DownloadTest, BodyWithLengthIsSavedWithFullProgressAndFileInPlaceBeforeFinished) {
  const std::wstring path = folder_.File(L"with-length.bin");
  const std::string expected = GeneratedBody(300000, 1);
  std::string atFinish = "<finished call not seen>";
  sink_.onCall = [&](const std::string& call) {
    if (call.compare(0, 2, "d(") == 0) atFinish = test_support::ReadBytes(path);
  };
  // Paced slowly enough that a receiving thread kept off the processor for a while
  // still finds the body arriving in parts: libcurl reports progress once per batch it
  // reads, and a body that is all there already comes as one batch.
  std::thread worker = Start(Body(300000, 1, "&chunk=8192&delay_ms=20"), path, "p", "d");
  EXPECT_TRUE(sink_.PumpUntil([&] { return sink_.Count("d(") > 0; }));
  worker.join();
  sink_.Drain();

  EXPECT_TRUE(atFinish == expected) << "the finished call came before the whole file was in place";
  ExpectFullProgress(sink_, "p", "d");
  EXPECT_GT(sink_.Numbers("p").size(), 2u) << testing::PrintToString(sink_.calls);
  EXPECT_TRUE(NoPartFiles());
}

TEST_F(DownloadTest, BodyWithoutLengthIsSavedWithoutProgress) {
  const std::wstring path = folder_.File(L"chunked.bin");
  Run(Body(200000, 2, "&chunked=1&chunk=4096"), path);
  const std::string saved = test_support::ReadBytes(path);
  EXPECT_TRUE(saved == GeneratedBody(200000, 2));
  EXPECT_EQ(sink_.calls, std::vector<std::string>{"d(1)"});
}

TEST_F(DownloadTest, NullProgressFunctionPostsOnlyTheFinishedCall) {
  const std::wstring path = folder_.File(L"quiet.bin");
  DownloadTask task;
  task.hwnd = sink_.hwnd();
  task.finishedCallbackName = "done";
  EXPECT_TRUE(CurlRequest::Instance().DownloadFile(Body(50000, 3).c_str(), Narrow(path).c_str(),
                                                   nullptr, &task));
  sink_.Drain();
  EXPECT_EQ(sink_.calls, std::vector<std::string>{"done(1)"});
}

TEST_F(DownloadTest, EmptyReplyRemovesTheExistingFileAndReportsSuccess) {
  const std::wstring path = folder_.File(L"empty.bin");
  ASSERT_TRUE(test_support::WriteBytes(path, "old content"));
  Run(Http("/empty"), path);
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(sink_.calls, std::vector<std::string>{"d(1)"});
  EXPECT_TRUE(Files().empty());
}

// Only a 2xx reply takes the target's place: an error page or a redirect's body must
// never become the program the page runs next.
TEST_F(DownloadTest, RepliesOtherThan2xxLeaveTheExistingTargetAsItWas) {
  struct Case { std::string url; long status; };
  const Case cases[] = {
      {Body(5000, 4, "&status=404"), 404},
      {Body(7000, 5, "&status=500"), 500},
      {Body(0, 0, "&status=500"), 500},           // empty: must not remove the target
  };
  test_support::StdoutCapture log;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::wstring path = folder_.File(L"setup" + std::to_wstring(n) + L".exe");
    const std::string previous = "previous program " + std::to_string(n);
    ASSERT_TRUE(test_support::WriteBytes(path, previous));
    const std::string progress = "p" + std::to_string(n);
    const std::string finished = "d" + std::to_string(n++);
    Run(c.url, path, progress, finished);
    EXPECT_EQ(test_support::ReadBytes(path), previous);
    EXPECT_EQ(sink_.Numbers(finished), std::vector<long>{0});
    const std::vector<long> percents = sink_.Numbers(progress);
    EXPECT_EQ(std::count(percents.begin(), percents.end(), 100L), 0) << "100 % for a reply not saved";
  }
  const std::string text = log.Text();
  for (const Case& c : cases) {
    EXPECT_NE(text.find("download not saved, the server answered status " +
                        std::to_string(c.status) + ": " + c.url),
              std::string::npos)
        << text;
  }
  EXPECT_EQ(Files().size(), 3u) << "only the three targets";
  EXPECT_TRUE(NoPartFiles());
}

TEST_F(DownloadTest, RefusedConnectionReportsFailureAndLeavesNoFile) {
  const std::wstring path = folder_.File(L"refused.bin");
  Run(Url("BRINDLEX_DL_REFUSED", "/body?size=10"), path);
  EXPECT_EQ(sink_.calls, std::vector<std::string>{"d(0)"});
  EXPECT_TRUE(Files().empty());
}

TEST_F(DownloadTest, FailedTransferLeavesAnExistingFileAlone) {
  const std::wstring path = folder_.File(L"kept.bin");
  ASSERT_TRUE(test_support::WriteBytes(path, "previous content"));
  Run(Url("BRINDLEX_DL_REFUSED", "/body?size=10"), path);
  const std::string kept = test_support::ReadBytes(path);
  EXPECT_EQ(kept, "previous content");
  EXPECT_EQ(sink_.calls, std::vector<std::string>{"d(0)"});
  EXPECT_TRUE(NoPartFiles());
}

TEST_F(DownloadTest, MissingFolderGetsNoProgressAndNoFinishedCall) {
  const std::wstring path = folder_.File(L"no-such-folder\\file.bin");
  Run(Body(50000, 7), path);
  EXPECT_TRUE(sink_.calls.empty());
  EXPECT_TRUE(Files().empty());
}

TEST_F(DownloadTest, ExistingLongerFileIsReplacedByTheBody) {
  const std::wstring path = folder_.File(L"replace.bin");
  ASSERT_TRUE(test_support::WriteBytes(path, std::string(100000, 'x')));
  Run(Body(40000, 8), path);
  const std::string saved = test_support::ReadBytes(path);
  EXPECT_TRUE(saved == GeneratedBody(40000, 8));
  EXPECT_EQ(sink_.Numbers("d"), std::vector<long>{1});
  EXPECT_TRUE(NoPartFiles());
}

TEST_F(DownloadTest, NonAsciiPathReachesTheFileSystemInTheAnsiCodePage) {
  const unsigned codePage = test_support::ExpectedCodePage();
  ASSERT_EQ(GetACP(), codePage);
  // Characters of the running code page: "下载文件" under 936, "Café Öl" under 1252.
  const std::wstring name = codePage == 936 ? L"\u4E0B\u8F7D\u6587\u4EF6.bin"
                                            : L"Caf\u00E9 \u00D6l.bin";
  const std::wstring path = folder_.File(name);
  const std::string ansi = Narrow(path);
  ASSERT_EQ(ansi.find('?'), std::string::npos) << "name not representable in code page "
                                               << codePage;
  Run(Body(20000, 9), path);
  const std::string saved = test_support::ReadBytes(path);
  EXPECT_TRUE(saved == GeneratedBody(20000, 9));
  EXPECT_EQ(Files(), std::vector<std::wstring>{name});
}

TEST_F(DownloadTest, TwentyDownloadsAtOnceEachReportTheirOwnProgressAndBody) {
  constexpr int kCount = 20;
  std::vector<std::thread> workers;
  for (int i = 0; i < kCount; ++i) {
    const size_t size = 60000 + 7919 * i;
    workers.push_back(Start(Body(size, 100 + i, "&chunk=4096&delay_ms=3"),
                            folder_.File(L"many" + std::to_wstring(i) + L".bin"),
                            "progress" + std::to_string(i), "finished" + std::to_string(i)));
  }
  EXPECT_TRUE(sink_.PumpUntil([&] { return sink_.Count("finished") == kCount; }));
  for (std::thread& worker : workers) worker.join();
  sink_.Drain();

  for (int i = 0; i < kCount; ++i) {
    const std::string n = std::to_string(i);
    SCOPED_TRACE("download " + n);
    ExpectFullProgress(sink_, "progress" + n, "finished" + n);
    const std::string saved =
        test_support::ReadBytes(folder_.File(L"many" + std::to_wstring(i) + L".bin"));
    EXPECT_EQ(Md5Hex(saved), Md5Hex(GeneratedBody(60000 + 7919 * i, 100 + i)));
  }
  EXPECT_TRUE(NoPartFiles());
}

TEST_F(DownloadTest, CallbackNamesTooLongForTheirCallStringsPostNothing) {
  // "(100)" makes 127 characters with a 122-character name: the longest that fits.
  const std::string fitsProgress(122, 'p');
  const std::string fitsFinished(252, 'd');  // "(1)" makes 255 characters
  Run(Body(30000, 10), folder_.File(L"fits.bin"), fitsProgress, fitsFinished);
  EXPECT_EQ(sink_.Numbers(fitsProgress).back(), 100);
  EXPECT_EQ(sink_.Numbers(fitsFinished), std::vector<long>{1});

  sink_.calls.clear();
  const std::wstring path = folder_.File(L"long.bin");
  Run(Body(30000, 11), path, std::string(123, 'p'), std::string(253, 'd'));
  EXPECT_TRUE(sink_.calls.empty());
  const std::string saved = test_support::ReadBytes(path);
  EXPECT_TRUE(saved == GeneratedBody(30000, 11));
}

TEST_F(DownloadTest, SamePathAtOnceEndsAsOneCompleteBody) {
  const std::wstring path = folder_.File(L"shared.bin");
  constexpr int kCount = 4;
  std::vector<std::thread> workers;
  std::vector<std::string> bodies;
  for (int i = 0; i < kCount; ++i) {
    bodies.push_back(GeneratedBody(150000 + 1000 * i, 200 + i));
    workers.push_back(Start(Body(150000 + 1000 * i, 200 + i, "&chunk=4096&delay_ms=2"), path,
                            "p" + std::to_string(i), "d" + std::to_string(i)));
  }
  EXPECT_TRUE(sink_.PumpUntil([&] { return sink_.Count("d") == kCount; }));
  for (std::thread& worker : workers) worker.join();
  sink_.Drain();

  const std::string saved = test_support::ReadBytes(path);
  EXPECT_TRUE(std::find(bodies.begin(), bodies.end(), saved) != bodies.end())
      << "the file is no download's complete body (" << saved.size() << " bytes)";
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(sink_.Numbers("d" + std::to_string(i)), std::vector<long>{1});
  }
  EXPECT_EQ(Files(), std::vector<std::wstring>{L"shared.bin"});
}

TEST_F(DownloadTest, StalledTransferIsAbortedAndReportsFailure) {
  const std::wstring path = folder_.File(L"stalled.bin");
  DownloadTask task;
  task.hwnd = sink_.hwnd();
  task.progressCallbackName = "p";
  task.finishedCallbackName = "d";
  TransferLimits limits;
  limits.lowSpeedSeconds = 2;  // the default minute, shortened for the test
  limits.resumeAttempts = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(CurlRequest::Instance().DownloadFile(Http("/stall?size=2").c_str(),
                                                    Narrow(path).c_str(), ReportDownloadProgress,
                                                    &task, limits));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 20);
  sink_.Drain();
  EXPECT_EQ(sink_.Numbers("d"), std::vector<long>{0});
  const std::vector<long> percents = sink_.Numbers("p");
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 50);  // one of the two bytes came before the server went quiet
  EXPECT_TRUE(Files().empty()) << "a partial body was left behind";
}

TEST_F(DownloadTest, HttpsFromTheTrustedAuthorityIsSaved) {
  const std::wstring path = folder_.File(L"tls.bin");
  Run(Url("BRINDLEX_DL_HTTPS", "/body?size=80000&seed=12", "https"), path);
  const std::string saved = test_support::ReadBytes(path);
  EXPECT_TRUE(saved == GeneratedBody(80000, 12));
  ExpectFullProgress(sink_, "p", "d");
}

TEST_F(DownloadTest, HttpsWithUnverifiableCertificateFailsAndLeavesNoFile) {
  const char* servers[] = {"BRINDLEX_DL_HTTPS_OTHER_HOST", "BRINDLEX_DL_HTTPS_UNTRUSTED"};
  for (const char* server : servers) {
    sink_.calls.clear();
    Run(Url(server, "/body?size=80000&seed=13", "https"), folder_.File(L"forged.bin"));
    EXPECT_EQ(sink_.calls, std::vector<std::string>{"d(0)"}) << server;
    EXPECT_TRUE(Files().empty()) << server;
  }
}

TEST_F(DownloadTest, WindowProgressCallbackPostsWholePercentChangesOnly) {
  DownloadTask task;
  task.hwnd = sink_.hwnd();
  task.progressCallbackName = "p";
  const double reports[][2] = {{0, 0}, {1000, 0}, {1000, 9}, {1000, 10}, {1000, 19},
                               {1000, 25}, {1000, 999}, {1000, 1000}, {1000, 1000}};
  for (const auto& r : reports) {
    EXPECT_EQ(WkeWindow::OnDownloadProgressCallback(&task, r[0], r[1], 0, 0), 0);
  }
  sink_.Drain();
  EXPECT_EQ(sink_.calls, (std::vector<std::string>{"p(1)", "p(2)", "p(99)", "p(100)"}));
}

// Makes every write of the process meet a disk with this much room, until the test ends.
class SimulatedFreeSpace {
 public:
  explicit SimulatedFreeSpace(long bytes) { DiskWrite::SimulateFreeBytesForTests(bytes); }
  ~SimulatedFreeSpace() { DiskWrite::SimulateFreeBytesForTests(-1); }
  SimulatedFreeSpace(const SimulatedFreeSpace&) = delete;
  SimulatedFreeSpace& operator=(const SimulatedFreeSpace&) = delete;
};

// The same outcomes the full-disk end-to-end cases check on a real small volume, for
// machines where none can be mounted. A body under the write buffer's size only meets
// the disk when the file is closed; a larger one meets it during the transfer.
TEST_F(DownloadTest, DiskThatTakesLessThanTheBodyEndsTheDownloadAndKeepsTheTarget) {
  const std::wstring path = folder_.File(L"setup.exe");
  const std::string previous = "previous program";
  const size_t sizes[] = {400000, 3 * 1024 * 1024};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(test_support::WriteBytes(path, previous));
    sink_.calls.clear();
    std::string text;
    {
      SimulatedFreeSpace disk(static_cast<long>(size / 4));
      test_support::StdoutCapture log;
      Run(Body(size, 30, "&chunk=65536"), path);
      text = log.Text();
    }
    EXPECT_EQ(sink_.Numbers("d"), std::vector<long>{0});
    const std::vector<long> percents = sink_.Numbers("p");
    EXPECT_EQ(std::count(percents.begin(), percents.end(), 100L), 0) << "100 % for a failed save";
    EXPECT_EQ(test_support::ReadBytes(path), previous);
    EXPECT_EQ(Files(), std::vector<std::wstring>{L"setup.exe"}) << "a partial body was left";
    // A warning naming the target, with the system's own reason in its head.
    const size_t line = text.find("download not saved, the disk took only");
    ASSERT_NE(line, std::string::npos) << text;
    const size_t head = text.rfind("[warning ", line);
    ASSERT_NE(head, std::string::npos) << text;
    EXPECT_NE(text.substr(head, line - head).find("last err: "), std::string::npos) << text;
    EXPECT_NE(text.substr(head, line - head).find("(112)"), std::string::npos) << text;
    EXPECT_NE(text.find(Narrow(path), line), std::string::npos) << text;
  }

  // Room for exactly the body: saved whole, progress ending with 100 just before the end.
  sink_.calls.clear();
  {
    SimulatedFreeSpace disk(400000);
    Run(Body(400000, 31, "&chunk=65536"), path);
  }
  EXPECT_EQ(Md5Hex(test_support::ReadBytes(path)), Md5Hex(GeneratedBody(400000, 31)));
  ExpectFullProgress(sink_, "p", "d");
  EXPECT_EQ(Files(), std::vector<std::wstring>{L"setup.exe"});
}

// A target near the length limit downloads like any other: the body's own file in the
// target's folder must not need a longer name than the target itself.
TEST_F(DownloadTest, TargetsNearTheLengthLimitDownload) {
  // Folders of the code page's own letters and of plain ones, then a name that makes
  // the whole path exactly `length` characters.
  const std::wstring local = test_support::ExpectedCodePage() == 936 ? L"\u4E0B\u8F7D" : L"Caf\u00E9";
  std::wstring folder = folder_.path() + L"\\" + local + std::wstring(40, L'f');
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  while (folder.size() < 180) {
    folder += L"\\" + std::wstring(40, L'g');
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  }
  int n = 0;
  for (size_t length : {size_t{255}, size_t{MAX_PATH - 1}}) {
    SCOPED_TRACE(length);
    const std::wstring stem = folder + L"\\" + std::to_wstring(n) + L"-";
    const std::wstring path = stem + std::wstring(length - stem.size() - 4, L'n') + L".exe";
    ASSERT_EQ(path.size(), length);
    ASSERT_TRUE(test_support::WriteBytes(path, "previous"));
    const std::string finished = "d" + std::to_string(n);
    Run(Body(70000, 40 + n++), path, "p", finished);
    EXPECT_EQ(sink_.Numbers(finished), std::vector<long>{1});
    EXPECT_EQ(Md5Hex(test_support::ReadBytes(path)), Md5Hex(GeneratedBody(70000, 40 + n - 1)));
  }
  // One character more and the system cannot name the target: the page hears nothing,
  // as for a folder that does not exist.
  sink_.calls.clear();
  const std::wstring stem = folder + L"\\x-";
  Run(Body(70000, 49), stem + std::wstring(MAX_PATH - stem.size() - 4, L'n') + L".exe");
  EXPECT_TRUE(sink_.calls.empty());
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::vector<std::wstring> names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  EXPECT_EQ(names.size(), 2u) << "only the two targets, no body file left";
}

// A cut connection is resumed from where it broke, for the same entity: the file is
// byte-exact and the server sends hardly more than the file.
TEST_F(DownloadTest, CutTransfersResumeWithRangeAndIfRange) {
  struct Case { std::string options; std::string validator; };
  const Case cases[] = {
      {"&cut=150000,400000", "\"v60-0\""},
      {"&cut=150000,400000&reset=1&validator=lastmod", "Tue, 01 Dec 2026 10:00:00 GMT"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string id = "cut" + std::to_string(n++);
    const std::wstring path = folder_.File(L"resumed.bin");
    const std::string log =
        Direct(Http("/resume?size=600000&seed=60&id=" + id + c.options), path);
    EXPECT_EQ(Md5Hex(test_support::ReadBytes(path)), Md5Hex(GeneratedBody(600000, 60)));
    ExpectFullProgress(sink_, "p", "d");
    EXPECT_EQ(Occurrences(log, "download cut short ("), 2u) << log;
    EXPECT_NE(log.find("attempt 2 of 5: http://127.0.0.1:"), std::string::npos) << log;
    const nlohmann::json served = ServerJson("/served?id=" + id);
    ASSERT_EQ(served["requests"].size(), 3u) << served.dump();
    for (size_t i = 1; i < 3; ++i) {
      const std::string range = served["requests"][i]["range"].get<std::string>();
      EXPECT_NE(log.find("resuming at byte " + range.substr(6, range.size() - 7)),
                std::string::npos) << range << "\n" << log;
      EXPECT_EQ(served["requests"][i]["if_range"], c.validator);
    }
    // A reset connection loses what it had in flight; a closed one loses nothing.
    if (c.options.find("reset") == std::string::npos) {
      EXPECT_LE(served["bytes"].get<double>(), 600000 * 1.01) << served.dump();
      EXPECT_EQ(served["requests"][1]["range"], "bytes=150000-");
      EXPECT_EQ(served["requests"][2]["range"], "bytes=400000-");
    }
    EXPECT_TRUE(NoPartFiles());
  }
}

// Whenever the rest cannot be appended (range ignored, a new version of the file, a
// range refused, no strong validator to prove the rest is of the same file, a 206 of
// other bytes or to a request that asked for none) the file starts over, and the
// page's percentage never goes back.
TEST_F(DownloadTest, ResumeStartsOverWhenTheRestDoesNotContinueTheFile) {
  const char* const noStrongValidator =
      "starting over from byte 0 in 20 ms, as the reply named no strong validator";
  struct Case {
    std::string options; uint32_t seedOfResult; const char* logged; const char* lastRange;
  };
  const Case cases[] = {
      {"&cut=200000,400000&ranges=0", 70, "the server sent the whole file (status 200)",
       "bytes=400000-"},
      {"&cut=300000&validator=changing", 71, "the server sent the whole file (status 200, changed)",
       "bytes=300000-"},
      {"&cut=250000&refuse_range=1", 70, "the server refused the range from byte 250000", nullptr},
      {"&cut=300000&validator=none", 71, noStrongValidator, nullptr},
      {"&cut=300000&validator=weak", 71, noStrongValidator, nullptr},
      {"&cut=300000&validator=changing&if_range=0", 72,
       "the reply did not continue the file: a range of another version", nullptr},
      {"&cut=300000&wrong_start=1", 70, "the reply did not continue the file: a range from "
       "another byte), starting over from byte 0", nullptr},
      {"&cut=300000&validator=dropped&if_range=0", 70,
       "the reply did not continue the file: a range without a strong validator", nullptr},
      {"&unasked=1", 70, "the reply did not continue the file: a range that was not asked for",
       nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::wstring path = folder_.File(L"restarted" + std::to_wstring(n) + L".bin");
    const std::string id = "over" + std::to_string(n++);
    const std::string log =
        Direct(Http("/resume?size=500000&seed=70&id=" + id + c.options), path);
    EXPECT_EQ(Md5Hex(test_support::ReadBytes(path)), Md5Hex(GeneratedBody(500000, c.seedOfResult)));
    ExpectFullProgress(sink_, "p", "d");  // rising only, one 100 last, then d(1)
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    const nlohmann::json served = ServerJson("/served?id=" + id);
    EXPECT_EQ(served["requests"].back()["range"],
              c.lastRange ? nlohmann::json(c.lastRange) : nlohmann::json()) << served.dump();
  }
  EXPECT_TRUE(NoPartFiles());
}

TEST_F(DownloadTest, ConnectionThatKeepsBreakingGivesUpAfterFiveResumes) {
  const std::wstring path = folder_.File(L"setup.exe");
  ASSERT_TRUE(test_support::WriteBytes(path, "previous program"));
  const std::string log = Direct(Http("/resume?size=400000&seed=80&id=broken&cut=always"), path);
  EXPECT_EQ(sink_.Numbers("d"), std::vector<long>{0});
  const std::vector<long> percents = sink_.Numbers("p");
  EXPECT_EQ(std::count(percents.begin(), percents.end(), 100L), 0);
  EXPECT_EQ(test_support::ReadBytes(path), "previous program");
  EXPECT_EQ(Files(), std::vector<std::wstring>{L"setup.exe"}) << "a part file was left";
  for (int attempt = 1; attempt <= 5; ++attempt) {
    EXPECT_NE(log.find("attempt " + std::to_string(attempt) + " of 5"), std::string::npos) << log;
  }
  EXPECT_EQ(Occurrences(log, "download cut short ("), 5u) << log;
  EXPECT_EQ(ServerJson("/served?id=broken")["requests"].size(), 6u);
}

// Redirects are followed up to ten; one from https to http, to another scheme, or
// one too many ends the download with the target untouched.
TEST_F(DownloadTest, RedirectsAreFollowedWithinLimits) {
  const std::wstring path = folder_.File(L"moved.bin");
  for (const char* status : {"301", "302", "303", "307", "308"}) {
    SCOPED_TRACE(status);
    std::string log = Direct(Http(std::string("/chain?hops=2&size=30000&seed=90&status=") + status), path);
    EXPECT_EQ(sink_.Numbers("d"), std::vector<long>{1});
    EXPECT_TRUE(test_support::ReadBytes(path) == GeneratedBody(30000, 90));
    EXPECT_EQ(Occurrences(log, std::string("download redirected (") + status + ") from "), 2u);
  }
  std::string log = Direct(Http("/chain?hops=10&size=30000&seed=91"), path);
  EXPECT_EQ(sink_.Numbers("d"), std::vector<long>{1});
  EXPECT_TRUE(test_support::ReadBytes(path) == GeneratedBody(30000, 91));

  ASSERT_TRUE(test_support::WriteBytes(path, "previous program"));
  const std::string toHttp = Http("/body?size=100");
  struct Refused { std::string url; std::string logged; };
  const Refused refused[] = {
      {Http("/chain?hops=11&size=100"), "more than 10 redirects, the last from " +
                                            Http("/chain?hops=1&size=100") + " to "},
      {Http("/chain?hops=-1"), "more than 10 redirects"},
      {Url("BRINDLEX_DL_HTTPS", "/goto?location=" + toHttp, "https"),
       "refused a redirect from https to http, from " +
           Url("BRINDLEX_DL_HTTPS", "/goto?location=" + toHttp, "https") + " to " + toHttp},
      {Http("/goto?location=ftp://127.0.0.1/setup.exe"),
       "refused a redirect to another scheme, from " +
           Http("/goto?location=ftp://127.0.0.1/setup.exe") + " to ftp://127.0.0.1/setup.exe"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.url);
    log = Direct(r.url, path);
    EXPECT_EQ(sink_.calls, std::vector<std::string>{"d(0)"});
    EXPECT_NE(log.find(r.logged), std::string::npos) << log;
    EXPECT_EQ(test_support::ReadBytes(path), "previous program");
  }
  EXPECT_TRUE(NoPartFiles());
}

// The test program's built-in roots hold an authority the prefix's store lacks.
TEST_F(DownloadTest, ServerKnownOnlyToTheBuiltInRootsVerifies) {
  EXPECT_GT(RootCertificates::Count(), 100u);  // Debian's set and the test authority
  const std::wstring path = folder_.File(L"builtin.bin");
  Run(Url("BRINDLEX_DL_HTTPS_BUILTIN_ROOT", "/body?size=80000&seed=14", "https"), path);
  EXPECT_TRUE(test_support::ReadBytes(path) == GeneratedBody(80000, 14));
  ExpectFullProgress(sink_, "p", "d");
}

// Sets the current user's Internet Options proxy in both forms Windows keeps (the
// binary one WinHTTP reads and the named values) until it ends. flags: 2 fixed
// proxy, 4 configuration script.
class InternetOptionsProxy {
 public:
  InternetOptionsProxy(DWORD flags, const std::string& proxy, const std::string& bypass,
                       const std::string& script) {
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                    0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &settings_, nullptr);
    RegCreateKeyExW(settings_, L"Connections", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &connections_, nullptr);
    std::string blob;
    for (DWORD value : {DWORD{0x46}, DWORD{1}, flags}) blob.append(reinterpret_cast<char*>(&value), 4);
    for (const std::string* text : {&proxy, &bypass, &script}) {
      const DWORD size = static_cast<DWORD>(text->size());
      blob.append(reinterpret_cast<const char*>(&size), 4).append(*text);
    }
    blob.append(32, '\0');
    Set(connections_, "DefaultConnectionSettings", REG_BINARY, blob);
    Set(settings_, "ProxyEnable", REG_DWORD, std::string((flags & 2) ? "\1" : "\0", 1) + std::string(3, '\0'));
    Set(settings_, "ProxyServer", REG_SZ, proxy + '\0');
    Set(settings_, "ProxyOverride", REG_SZ, bypass + '\0');
  }
  ~InternetOptionsProxy() {
    RegDeleteValueW(connections_, L"DefaultConnectionSettings");
    for (const wchar_t* name : {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"}) {
      RegDeleteValueW(settings_, name);
    }
    RegCloseKey(connections_);
    RegCloseKey(settings_);
  }

 private:
  static void Set(HKEY key, const char* name, DWORD type, const std::string& data) {
    RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size()));
  }
  HKEY settings_ = nullptr;
  HKEY connections_ = nullptr;
};

// Downloads take the route Windows' Internet Options give: fixed proxy, per-scheme
// form, bypass list, configuration script; a proxy that refuses ends the download; a
// script that is missing or never answers leaves it direct; a proxy's password never
// reaches the log. The proxy takes every host name to loopback, so "files.test"
// loads only through it.
TEST_F(DownloadTest, DownloadsTakeTheProxyOfTheInternetOptions) {
  const std::string proxy = std::string("127.0.0.1:") + getenv("BRINDLEX_DL_PROXY");
  const std::string refusing = std::string("127.0.0.1:") + getenv("BRINDLEX_DL_PROXY_407");
  auto named = [](const char* variable, const std::string& route, const char* scheme,
                  const char* host) {
    return std::string(scheme) + "://" + host + ":" + getenv(variable) + route;
  };
  const std::string viaHttp = named("BRINDLEX_DL_HTTP", "/body?size=90000&seed=95", "http", "files.test");
  const std::string viaHttps =
      named("BRINDLEX_DL_HTTPS", "/body?size=90000&seed=95", "https", "files.test");
  const std::string direct = Body(90000, 95);
  const std::string script = Http("/proxy.pac?port=") + getenv("BRINDLEX_DL_PROXY");
  const std::string missing = Http("/missing.pac"), silent = Http("/stall?size=1000");
  const auto refused = [&](const std::string& url) {
    return "download not saved, the proxy " + refusing + " asked for credentials (status 407): " + url;
  };
  const auto noScript = [&](const std::string& script) {
    return "proxy configuration script " + script + " gave no proxy for " + direct + " (";
  };
  struct Case {
    DWORD flags; std::string proxy, bypass, script, url; int finished; std::string proxied, logged;
  };
  const Case cases[] = {
      {2, proxy, "<local>", "", viaHttp, 1, "GET " + viaHttp, ""},
      {2, proxy, "<local>", "", viaHttps, 1, "CONNECT files.test:" + std::string(getenv("BRINDLEX_DL_HTTPS")), ""},
      {2, refusing, "<-loopback>;127.0.0.*", "", direct, 1, "", ""},  // bypassed: direct
      {2, "http=" + proxy + ";https=" + refusing, "", "", viaHttp, 1, "GET " + viaHttp, ""},
      {2, "http=" + proxy + ";https=" + refusing, "", "", viaHttps, 0, "", refused(viaHttps)},
      {2, refusing, "", "", viaHttp, 0, "", refused(viaHttp)},
      {2, "user:secret@" + proxy, "", "", viaHttp, 1, "GET " + viaHttp,
       "download goes through proxy " + proxy + " (fixed proxy): " + viaHttp},
      {2, "user:secret@" + refusing, "", "", viaHttp, 0, "", refused(viaHttp)},
      {4, "", "", script, viaHttp, 1, "GET " + viaHttp, ""},
      {4, "", "", script, direct, 1, "", ""},  // the script answers DIRECT
      {4, "", "", missing, direct, 1, "", noScript(missing)},  // 404
      {4, "", "", silent, direct, 1, "", noScript(silent)},    // never answers
  };
  const std::wstring path = folder_.File(L"proxied.bin");
  // A script hears of an https address only its host and port: the rest may hold tokens.
  const std::pair<const char*, const char*> asked[] = {
      {"https://files.test:8443/setup.exe?token=secret#x", "https://files.test:8443/"},
      {"HTTPS://user:pass@files.test?token=secret", "https://files.test/"},
      {"http://user:pass@files.test/setup.exe?token=1", "http://user:pass@files.test/setup.exe?token=1"},
  };
  for (const auto& a : asked) EXPECT_EQ(SystemProxy::AddressForScript(a.first), a.second);
  const std::pair<const char*, const char*> shown[] = {
      {"user:secret@proxy.test:8080", "proxy.test:8080"},
      {"http://user:se@cret@proxy.test:8080", "http://proxy.test:8080"},
      {"proxy.test:8080", "proxy.test:8080"},
  };
  for (const auto& s : shown) EXPECT_EQ(SystemProxy::WithoutCredentials(s.first), s.second);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy + " " + c.url);
    ASSERT_TRUE(test_support::WriteBytes(path, "previous program"));
    nlohmann::json before = ServerJson("/proxied");
    std::string log;
    {
      const InternetOptionsProxy options(c.flags, c.proxy, c.bypass, c.script);
      log = Direct(c.url, path);
    }
    nlohmann::json after = ServerJson("/proxied");
    std::vector<std::string> taken(after.begin() + before.size(), after.end());
    EXPECT_EQ(sink_.Numbers("d"), std::vector<long>{c.finished}) << log;
    if (c.finished) {
      EXPECT_TRUE(test_support::ReadBytes(path) == GeneratedBody(90000, 95));
      EXPECT_EQ(taken, c.proxied.empty() ? std::vector<std::string>{}
                                         : std::vector<std::string>{c.proxied});
    } else {
      EXPECT_EQ(test_support::ReadBytes(path), "previous program");
    }
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  }
  EXPECT_TRUE(NoPartFiles());
}

// Lets downloads run again when a test that stopped them ends.
struct ResumeDownloads {
  ~ResumeDownloads() { RunningDownloads::Resume(); }
};

// The program's exit stops running downloads, those without a progress function of
// the page's too, and waits for their workers; one that starts afterwards does nothing.
TEST_F(DownloadTest, StopEndsRunningDownloadsAndLaterOnesNeverStart) {
  const ResumeDownloads resume;
  const std::wstring kept = folder_.File(L"kept.exe");
  ASSERT_TRUE(test_support::WriteBytes(kept, "previous program"));
  std::vector<std::thread> workers;
  // Each sends half of its body and goes quiet.
  workers.push_back(Start(Http("/stall?size=200000"), kept, "p0", "d0"));
  workers.push_back(Start(Url("BRINDLEX_DL_HTTPS", "/stall?size=200000", "https"),
                          folder_.File(L"tls.bin"), "p1", "d1"));
  workers.push_back(Start(Http("/stall?size=200000"), folder_.File(L"quiet.bin"),
                          std::string(200, 'p'), "d2"));  // no progress calls for this name
  ASSERT_TRUE(sink_.PumpUntil([&] {
    return !sink_.Numbers("p0").empty() && !sink_.Numbers("p1").empty();
  }));
  // The third, which posts no progress, is under way once its part file is there.
  ASSERT_TRUE(sink_.PumpUntil([&] {
    const std::vector<std::wstring> names = Files();
    return std::count_if(names.begin(), names.end(), [](const std::wstring& name) {
             return name.size() > 5 && name.compare(name.size() - 5, 5, L".part") == 0;
           }) == 3;
  }));

  EXPECT_TRUE(RunningDownloads::Stop()) << "a worker outlived the wait";
  for (std::thread& worker : workers) worker.join();
  sink_.Drain();
  for (const char* finished : {"d0", "d1", "d2"}) {
    EXPECT_EQ(sink_.Numbers(finished), std::vector<long>{0}) << finished;
  }
  EXPECT_EQ(test_support::ReadBytes(kept), "previous program");
  EXPECT_EQ(Files(), std::vector<std::wstring>{L"kept.exe"});

  sink_.calls.clear();
  Run(Body(1000, 50), folder_.File(L"late.bin"), "p", "late");
  EXPECT_TRUE(sink_.calls.empty());
  EXPECT_EQ(Files(), std::vector<std::wstring>{L"kept.exe"});

  RunningDownloads::Resume();
  Run(Body(1000, 51), folder_.File(L"after.bin"), "p", "after");
  EXPECT_EQ(sink_.Numbers("after"), std::vector<long>{1});
}

// Nor is the exit held by a configuration script that never answers: the wait for it
// ends when downloads are stopped, and the address goes direct.
TEST_F(DownloadTest, StopEndsTheWaitForAProxyConfigurationScript) {
  const ResumeDownloads resume;
  const std::string script = Http("/stall?size=1000");
  const InternetOptionsProxy options(4, "", "", script);
  test_support::StdoutCapture log;
  SystemProxy::Route route;
  volatile LONG returned = 0;
  std::thread lookup([&] {
    route = SystemProxy::ForUrl(Body(1000, 52), 60000);
    InterlockedExchange(&returned, 1);
  });
  Sleep(1000);
  EXPECT_EQ(returned, 0) << "no wait to end: " << log.Text();
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_TRUE(RunningDownloads::Stop());
  lookup.join();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - stopped).count(), 1000);
  EXPECT_TRUE(route.fromWindows && route.proxy.empty()) << route.proxy;
  const std::string text = log.Text();
  EXPECT_NE(text.find("proxy configuration script " + script + " gave no proxy for " +
                      Body(1000, 52) + " (downloads stopped after "),
            std::string::npos) << text;
}

// A worker that cannot be started: the page hears finished 0 at once, and the task is
// freed (its 4 MiB name lives in a block of its own, which goes back to the system).
TEST_F(DownloadTest, WorkerThatCannotStartReportsZeroAndFreesItsTask) {
  int starts = 0;
  const auto failingStart = [&starts](std::function<void()>) {
    ++starts;
    return false;
  };
  auto task = std::make_unique<DownloadTask>();
  task->hwnd = sink_.hwnd();
  task->url = Body(1000, 60);
  task->filePath = Narrow(folder_.File(L"never.bin"));
  task->progressCallbackName = std::string(4 << 20, 'p');
  task->finishedCallbackName = "d";
  const void* name = task->progressCallbackName.data();
  MEMORY_BASIC_INFORMATION block = {};
  ASSERT_NE(VirtualQuery(name, &block, sizeof(block)), 0u);
  ASSERT_EQ(block.State, static_cast<DWORD>(MEM_COMMIT));
  MSG message = {};
  message.hwnd = sink_.hwnd();
  message.message = WM_WKE_DOWNLOAD;
  message.wParam = reinterpret_cast<WPARAM>(task.release());
  test_support::StdoutCapture log;
  StartDownloadWorker(message, failingStart);
  const std::string text = log.Text();
  ASSERT_NE(VirtualQuery(name, &block, sizeof(block)), 0u);
  EXPECT_NE(block.State, static_cast<DWORD>(MEM_COMMIT)) << "the task was left behind";
  EXPECT_EQ(starts, 1);
  EXPECT_NE(text.find("download worker not started for " + Body(1000, 60)), std::string::npos)
      << text;
  // Posted before StartDownloadWorker returned: no thread is involved.
  sink_.Drain();
  EXPECT_EQ(sink_.calls, std::vector<std::string>{"d(0)"});
  EXPECT_TRUE(Files().empty());
}

}  // namespace
