// Preloaded into the program under test: libcurl refuses to add the transfer
// whose number (counted from 1) QM_REFUSE_ADD_HANDLE names, as it does when
// it runs out of memory; every other call goes through to libcurl.
#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

extern "C" CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  using AddHandle = CURLMcode (*)(CURLM*, CURL*);
  static const auto real = reinterpret_cast<AddHandle>(dlsym(RTLD_NEXT, "curl_multi_add_handle"));
  static std::atomic<long> calls{0};
  const char* refused = std::getenv("QM_REFUSE_ADD_HANDLE");
  if (refused != nullptr && ++calls == std::atol(refused)) return CURLM_OUT_OF_MEMORY;
  return real(multi, easy);
}
