#include "Ombrel/Classes/Business/NetworkManager/QVURLSession.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "QVBase/LoadedLibrary.h"

namespace {

// libcurl, loaded when the first transfer is asked for rather than with every program: it and the
// thirty libraries it brings (TLS, Kerberos, LDAP, compression) took 16 ms of each start of the
// application and of every export from the command line, which never go on the network.
struct Curl {
  CURLcode (*globalInit)(long);
  CURL* (*easyInit)();
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
  const char* (*easyStrerror)(CURLcode);
  void (*easyCleanup)(CURL*);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
  CURLM* (*multiInit)();
  CURLMcode (*multiAddHandle)(CURLM*, CURL*);
  CURLMcode (*multiRemoveHandle)(CURLM*, CURL*);
  CURLMcode (*multiPerform)(CURLM*, int*);
  CURLMsg* (*multiInfoRead)(CURLM*, int*);
  CURLMcode (*multiPoll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  CURLMcode (*multiWakeup)(CURLM*);
};

// The library's functions, or nullptr when it cannot be loaded (the transfers then fail with a reason).
const Curl* curl() {
  static const Curl* loaded = []() -> const Curl* {
    static const qv::LoadedLibrary lib("libcurl.so.4");
    static Curl c;
    bool all = lib.loaded();
    all = lib.bind(c.globalInit, "curl_global_init") && all;
    all = lib.bind(c.easyInit, "curl_easy_init") && all;
    all = lib.bind(c.easySetopt, "curl_easy_setopt") && all;
    all = lib.bind(c.easyGetinfo, "curl_easy_getinfo") && all;
    all = lib.bind(c.easyStrerror, "curl_easy_strerror") && all;
    all = lib.bind(c.easyCleanup, "curl_easy_cleanup") && all;
    all = lib.bind(c.slistAppend, "curl_slist_append") && all;
    all = lib.bind(c.slistFreeAll, "curl_slist_free_all") && all;
    all = lib.bind(c.multiInit, "curl_multi_init") && all;
    all = lib.bind(c.multiAddHandle, "curl_multi_add_handle") && all;
    all = lib.bind(c.multiRemoveHandle, "curl_multi_remove_handle") && all;
    all = lib.bind(c.multiPerform, "curl_multi_perform") && all;
    all = lib.bind(c.multiInfoRead, "curl_multi_info_read") && all;
    all = lib.bind(c.multiPoll, "curl_multi_poll") && all;
    all = lib.bind(c.multiWakeup, "curl_multi_wakeup") && all;
    return all ? &c : nullptr;
  }();
  return loaded;
}

struct Transfer {
  QVURLRequest request;
  std::function<void(QVURLResponse)> completion;
  QVURLResponse response;
  curl_slist* headerList = nullptr;
  char errorText[CURL_ERROR_SIZE] = {};
  bool tooLarge = false;
};

// Keeps the answer's bytes up to the request's maximum; past it the transfer is stopped.
size_t appendData(char* bytes, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  qv::Bytes& data = transfer->response.data;
  const size_t n = size * count;
  if (n > transfer->request.maximumResponseBytes -
              std::min<uint64_t>(data.size(), transfer->request.maximumResponseBytes)) {
    transfer->tooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  data.insert(data.end(), reinterpret_cast<uint8_t*>(bytes), reinterpret_cast<uint8_t*>(bytes) + n);
  return n;
}

// The URL loading system's codes for the failures callers tell apart.
int64_t urlErrorCode(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return -1001;  // timed out
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return -1000;  // bad URL
    case CURLE_COULDNT_RESOLVE_HOST:
      return -1003;  // cannot find host
    case CURLE_COULDNT_CONNECT:
      return -1004;  // cannot connect to host
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return -1005;  // connection lost
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
      return -1200;  // secure connection failed
    default:
      return -1;  // unknown
  }
}

}  // namespace

void QVURLRequest::setValueForHTTPHeaderField(const std::string& value, const std::string& field) {
  for (auto& [name, v] : headers) {
    if (strcasecmp(name.c_str(), field.c_str()) == 0) {
      v = value;
      return;
    }
  }
  headers.emplace_back(field, value);
}

std::optional<std::string> QVURLRequest::valueForHTTPHeaderField(const std::string& field) const {
  for (const auto& [name, v] : headers) {
    if (strcasecmp(name.c_str(), field.c_str()) == 0) return v;
  }
  return std::nullopt;
}

struct QVURLSession::State {
  const Curl* lib = curl();
  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> incoming;
  CURLM* multi = nullptr;
  std::map<CURL*, std::unique_ptr<Transfer>> running;

  void start(std::unique_ptr<Transfer> transfer) {
    CURL* easy = lib->easyInit();
    if (!easy) {
      QVURLResponse failed;
      failed.error = qv::Error("NSURLErrorDomain", -1, "The transfer could not be made.");
      transfer->completion(std::move(failed));
      return;
    }
    const QVURLRequest& r = transfer->request;
    lib->easySetopt(easy, CURLOPT_URL, r.url.c_str());
    lib->easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    lib->easySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib->easySetopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    lib->easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
    lib->easySetopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);
    lib->easySetopt(easy, CURLOPT_WRITEFUNCTION, appendData);
    lib->easySetopt(easy, CURLOPT_WRITEDATA, transfer.get());
    // An answer announced larger than the maximum is refused before its body comes.
    lib->easySetopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(std::min<uint64_t>(r.maximumResponseBytes, INT64_MAX)));
    // The time-out is an idle limit, as the system's is: connecting, or moving no byte at all
    // for that long, fails; a long upload that keeps moving does not.
    const long timeoutMs = long(r.timeoutInterval * 1000);
    lib->easySetopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    lib->easySetopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib->easySetopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, long(r.timeoutInterval)));
    if (r.httpMethod == "GET") {
      lib->easySetopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      if (r.httpMethod == "POST") {
        lib->easySetopt(easy, CURLOPT_POST, 1L);
      } else {
        lib->easySetopt(easy, CURLOPT_CUSTOMREQUEST, r.httpMethod.c_str());
      }
      static const uint8_t kNothing = 0;
      const uint8_t* body = r.httpBody && !r.httpBody->empty() ? r.httpBody->data() : &kNothing;
      lib->easySetopt(easy, CURLOPT_POSTFIELDS, body);
      lib->easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.httpBody ? r.httpBody->size() : 0));
    }
    // Without this, curl holds back bodies over 1 MB waiting for a "100 Continue" answer.
    transfer->headerList = lib->slistAppend(transfer->headerList, "Expect:");
    for (const auto& [name, value] : r.headers) {
      std::string line = name + ": " + value;
      // A header line must stay one line.
      if (line.find_first_of("\r\n") != std::string::npos) continue;
      transfer->headerList = lib->slistAppend(transfer->headerList, line.c_str());
    }
    lib->easySetopt(easy, CURLOPT_HTTPHEADER, transfer->headerList);
    lib->multiAddHandle(multi, easy);
    running.emplace(easy, std::move(transfer));
  }

  void finish(CURL* easy, CURLcode result) {
    auto it = running.find(easy);
    if (it == running.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    running.erase(it);
    lib->multiRemoveHandle(multi, easy);
    if (transfer->tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
      transfer->response.error =
          qv::Error("NSURLErrorDomain", -1103,
                    "The answer is larger than " + std::to_string(transfer->request.maximumResponseBytes) + " bytes.");
      transfer->response.data = {};
    } else if (result != CURLE_OK) {
      std::string text = transfer->errorText[0] ? transfer->errorText : lib->easyStrerror(result);
      transfer->response.error = qv::Error("NSURLErrorDomain", urlErrorCode(result), text);
      transfer->response.data.clear();
    } else {
      long status = 0;
      lib->easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      transfer->response.isHTTP = true;
      transfer->response.statusCode = status;
    }
    lib->easyCleanup(easy);
    lib->slistFreeAll(transfer->headerList);
    transfer->headerList = nullptr;
    transfer->completion(std::move(transfer->response));
  }

  void loop() {
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> starting;
      {
        std::lock_guard lock(mutex);
        starting.swap(incoming);
      }
      for (auto& t : starting) start(std::move(t));
      int stillRunning = 0;
      lib->multiPerform(multi, &stillRunning);
      int left = 0;
      while (CURLMsg* message = lib->multiInfoRead(multi, &left)) {
        if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
      }
      lib->multiPoll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

QVURLSession& QVURLSession::shared() {
  // Made once and never destroyed: its thread serves transfers until the process ends.
  static QVURLSession* session = new QVURLSession();
  return *session;
}

QVURLSession::QVURLSession() : state_(std::make_shared<State>()) {
  const Curl* lib = state_->lib;
  if (!lib) return;
  lib->globalInit(CURL_GLOBAL_DEFAULT);
  state_->multi = lib->multiInit();
  std::thread([state = state_] { state->loop(); }).detach();
}

void QVURLSession::dataTask(QVURLRequest request, std::function<void(QVURLResponse)> completion) {
  if (!state_->multi) {
    QVURLResponse failed;
    failed.error = qv::Error("NSURLErrorDomain", -1, "The network library (libcurl) could not be loaded.");
    completion(std::move(failed));
    return;
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->completion = std::move(completion);
  {
    std::lock_guard lock(state_->mutex);
    state_->incoming.push_back(std::move(transfer));
  }
  state_->lib->multiWakeup(state_->multi);
}
