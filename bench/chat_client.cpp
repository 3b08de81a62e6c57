// The reference of bench/chat_overhead.py: a resident libcurl client posting a body that is
// already in memory, with the headers of the chat's request ("content-type:
// application/json", no "Expect: 100-continue"), and reading the whole answer. A fresh
// transfer per request, as the command host makes. One request per line read on standard
// input; one line "STATUS ANSWER_BYTES" per request on standard output.
//   bench-chat_client URL BODY_FILE
// With --lines it is the floor of the host's own path instead: it reads each request line
// through a pipe made as the host makes its own (1 MiB), into one reused buffer, and answers
// one line "200 0" without doing anything with it.
//   bench-chat_client --lines
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {
size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

int read_lines() {
  ::fcntl(0, F_SETPIPE_SZ, 1 << 20);
  std::vector<char> buf(8 << 20);
  std::size_t held = 0;
  while (true) {
    const ssize_t n = ::read(0, buf.data() + held, buf.size() - held);
    if (n <= 0) return 0;
    held += static_cast<std::size_t>(n);
    if (buf[held - 1] == '\n') {
      held = 0;
      std::printf("200 0\n");
      std::fflush(stdout);
    } else if (held == buf.size()) {
      buf.resize(buf.size() * 2);
    }
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--lines") return read_lines();
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench-chat_client URL BODY_FILE\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string body = text.str();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string line;
  while (std::getline(std::cin, line)) {
    CURL* e = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    std::string answer;
    curl_easy_setopt(e, CURLOPT_URL, argv[1]);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer);
    CURLcode rc = curl_easy_perform(e);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(e);
    if (rc != CURLE_OK) status = -static_cast<long>(rc);
    std::printf("%ld %zu\n", status, answer.size());
    std::fflush(stdout);
  }
  return 0;
}
