#include "e2e/scrape.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

namespace vt_e2e {

using Clock = std::chrono::steady_clock;

bool parse_sample(const std::string& line, Sample& sample) {
  size_t i = line.find_first_of("{ ");
  if (i == std::string::npos || i == 0) return false;
  sample = {line.substr(0, i), {}, {}};
  if (line[i] == '{') {
    ++i;
    while (i < line.size() && line[i] != '}') {
      const size_t eq = line.find("=\"", i);
      if (eq == std::string::npos) return false;
      const std::string name = line.substr(i, eq - i);
      std::string value;
      for (i = eq + 2; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
          ++i;
          value += line[i] == 'n' ? '\n' : line[i];
        } else {
          value += line[i];
        }
      }
      if (i >= line.size()) return false;
      sample.labels[name] = value;
      ++i;  // the closing quote
      if (i < line.size() && line[i] == ',') ++i;
    }
    if (i >= line.size()) return false;
    ++i;  // the closing brace
  }
  if (i >= line.size() || line[i] != ' ') return false;
  sample.value = line.substr(i + 1);
  return !sample.value.empty();
}

std::vector<Sample> samples_named(const std::string& text, const std::string& name) {
  std::vector<Sample> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    Sample sample;
    if (!line.starts_with('#') && parse_sample(line, sample) && sample.name == name) found.push_back(sample);
  }
  return found;
}

std::optional<std::string> http_get(int port, const std::string& path, std::string& why) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::string("socket: ") + strerror(errno);
    return std::nullopt;
  }
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    close(*f);
    delete f;
  });
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    why = std::string("connect: ") + strerror(errno);
    return std::nullopt;
  }
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    why = std::string("send: ") + strerror(errno);
    return std::nullopt;
  }
  // HTTP/1.0: the answer ends where the server closes the connection.
  std::string answer;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0 || poll(&p, 1, left) <= 0) {
      why = "no complete answer within 10 s";
      return std::nullopt;
    }
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      why = std::string("recv: ") + strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  const size_t body = answer.find("\r\n\r\n");
  if (!answer.starts_with("HTTP/1.") || answer.find(" 200 ") != answer.find(' ') || body == std::string::npos) {
    why = "not a 200 answer: " + answer.substr(0, answer.find('\r'));
    return std::nullopt;
  }
  return answer.substr(body + 4);
}

std::unique_ptr<Background> start_on_loopback(const std::function<std::vector<std::string>(int port)>& argv_for,
                                              const std::string& ready_path, const std::string& log,
                                              std::chrono::seconds wait, int& port, std::string& why) {
  // A port found free can be taken before the server binds it: try again then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port = vt_test::free_loopback_port();
    if (port < 0) {
      why = "no free port on 127.0.0.1";
      return nullptr;
    }
    const std::vector<std::string> argv = argv_for(port);
    auto server = std::make_unique<Background>(argv, vt_test::ProcessOptions{}, log);
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline && server->running()) {
      std::string ignored;
      if (http_get(port, ready_path, ignored)) {
        why.clear();
        return server;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why = argv[0] + " did not come up on 127.0.0.1:" + std::to_string(port) + ": " + vt_test::read_file(log);
  }
  return nullptr;
}

NodeExporter::NodeExporter(const std::string& folder, const std::vector<std::string>& extra) {
  if (find_program("prometheus-node-exporter").empty()) {
    why_ = "prometheus-node-exporter is not installed (scripts/setup --tests installs it)";
    return;
  }
  const auto argv_for = [&](int port) {
    std::vector<std::string> argv = {"prometheus-node-exporter", "--web.listen-address=127.0.0.1:" + std::to_string(port),
                                     "--collector.disable-defaults", "--collector.textfile",
                                     "--collector.textfile.directory=" + folder};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  };
  exporter_ = start_on_loopback(argv_for, "/", log_dir_.file("node_exporter.log"), std::chrono::seconds(15), port_, why_);
}

std::string NodeExporter::scrape() const {
  std::string why;
  const std::optional<std::string> body = http_get(port_, "/metrics", why);
  EXPECT_TRUE(body.has_value()) << "scrape of 127.0.0.1:" << port_ << ": " << why;
  return body.value_or("");
}

}  // namespace vt_e2e
