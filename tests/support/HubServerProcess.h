#pragma once

// Starts tests/support/hub_server.py on a free loopback port for one test and
// stops it again.
//
//   HubServerProcess hub(repositoriesFolder);           //
//   ROOT/<owner>/<name>/... setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1);
//   hub.setRules(R"([{"match": "model.safetensors", "action": "cut", "after":
//   1000, "times": 1}])"); auto log = hub.requestLog(); // JSON text:
//   [{"method", "path", "range", "proxied"}]
//
// Header-only so that every test area can use it; needs libcurl (linked through
// quillmic_engine_common).

#include <curl/curl.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#ifndef QUILLMIC_SOURCE_DIR
#error "QUILLMIC_SOURCE_DIR must name the source tree"
#endif

class HubServerProcess {
public:
    explicit HubServerProcess(const std::filesystem::path& root) {
        int fds[2];
        if (::pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        // Built before fork: the child of a threaded process may only make
        // async-signal-safe calls.
        const std::string script = std::string(QUILLMIC_SOURCE_DIR) + "/tests/support/hub_server.py";
        const std::string rootText = root.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execlp("python3", "python3", script.c_str(), rootText.c_str(), "--port", "0",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string line;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        ::close(fds[0]);
        port_ = std::atoi(line.c_str());
        if (port_ <= 0) {
            stop();
            throw std::runtime_error("hub_server.py did not start");
        }
    }
    ~HubServerProcess() { stop(); }
    HubServerProcess(const HubServerProcess&) = delete;
    HubServerProcess& operator=(const HubServerProcess&) = delete;

    int port() const { return port_; }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void setRules(const std::string& json) { request("/_control/rules", json); }
    void reset() { request("/_control/reset", "{}"); }
    std::string requestLog() { return request("/_control/log", {}); }

private:
    static size_t collect(char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    }

    std::string request(const std::string& path, const std::string& postBody) {
        CURL* c = curl_easy_init();
        std::string out;
        const std::string url = endpoint() + path;
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HubServerProcess::collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
        if (!postBody.empty()) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, postBody.c_str());
        }
        const CURLcode rc = curl_easy_perform(c);
        curl_easy_cleanup(c);
        if (rc != CURLE_OK) {
            throw std::runtime_error("hub control request failed: " + path);
        }
        return out;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    int port_ = 0;
};
