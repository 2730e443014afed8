/*
 * Runs a small HTTP store on loopback that hands out print jobs, takes acknowledgements and
 * misbehaves on demand. start() binds the port and serves from a background thread; jobs enter
 * through addJobs() or /admin/jobs and wait in one ordered queue. A poll copies jobs from the
 * front without removing them, and an applied acknowledgement takes its job out, so an
 * unacknowledged job is offered again. Request handlers run on httplib's worker threads and share
 * the queue, the logs and the faults under one mutex. stop() cuts injected delays short before it
 * joins the thread.
 */
#include "store_sim.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "core/os.h"
#include "core/text.h"
#include "core/time_format.h"

namespace store_sim {

using nlohmann::json;

namespace {

constexpr const char* kPollPath = "/wp-json/kestrovia-pro/v1/device/agent/poll";
constexpr const char* kAckPath = "/wp-json/kestrovia-pro/v1/device/agent/ack";

bool isLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || core::startsWith(host, "127.");
}

// Compares without an early exit, so response timing does not reveal a token prefix.
bool sameSecret(const std::string& a, const std::string& b) {
  // A difference in length already makes the result false, so a token that is only a prefix of the
  // other does not match.
  unsigned diff = a.size() != b.size();
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

// One injected fault, applied to the next `times` requests of its endpoint (-1: until reset).
struct Fault {
  int status = 0;  // answer with this status (and body) instead of the normal answer
  std::string body;
  int delayMs = 0;    // wait before answering
  bool drop = false;  // send the status line and headers, then close before the body
  bool lose = false;  // ack only: answer success but forget it (the job stays pending)
  int times = 1;
};

void sendJSON(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

}  // namespace

struct StoreSim::Impl {
  Options opts;
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // Guards the job queue, the request logs, the fault queues, nextJob and stopping. It is not
  // recursive, so a handler must release it before calling applyFault, which may lock it.
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::deque<json> pending;  // jobs not yet acknowledged, in order
  json acks = json::array();
  json polls = json::array();
  std::deque<Fault> pollFaults, ackFaults;
  int64_t nextJob = 1;

  // Call with mu held. The copy is taken before the count goes down: a fault with times 2 is
  // returned twice and removed on the second call. With times -1 it stays at the front, and faults
  // queued behind it wait until a reset.
  std::optional<Fault> takeFault(std::deque<Fault>& q) {
    if (q.empty()) return std::nullopt;
    Fault f = q.front();
    if (q.front().times > 0 && --q.front().times == 0) q.pop_front();
    return f;
  }

  // Applies a fault's delay and answer; true when the fault answered the request.
  bool applyFault(const std::optional<Fault>& f, httplib::Response& res) {
    if (!f) return false;
    if (f->delayMs > 0) {
      std::unique_lock lk(mu);
      // Waiting on cv instead of sleeping lets stop() end the delay at once, and mu is free
      // meanwhile, so other requests go on.
      cv.wait_for(lk, std::chrono::milliseconds(f->delayMs), [&] { return stopping; });
    }
    if (f->drop) {
      res.status = 200;
      // Promises 1024 bytes and delivers none, so the client sees a success status followed by a
      // broken body.
      res.set_content_provider(1024, "application/json", [](size_t, size_t, httplib::DataSink&) {
        return false;
      });  // closes the connection
      return true;
    }
    if (f->status) {
      res.status = f->status;
      res.set_content(
          f->body, core::startsWith(core::trim(f->body), "<") ? "text/html" : "application/json");
      return true;
    }
    // A fault with only a delay, or only lose, ends here and the caller sends its normal answer.
    return false;
  }

  // On false the 401 answer is already written, so the caller just returns.
  bool authorized(const httplib::Request& req, httplib::Response& res) {
    std::string auth = req.get_header_value("Authorization");
    if (core::startsWith(auth, "Bearer ") && sameSecret(auth.substr(7), opts.token)) return true;
    sendJSON(
        res, 401,
        {{"code", "kestrovia_unauthorized"}, {"message", "Invalid or missing printer token."}});
    return false;
  }

  // Call with mu held. A single object is treated as a list of one, and entries that are not
  // objects are not queued.
  json addJobsLocked(const json& jobs) {
    json list = jobs.is_array() ? jobs : json::array({jobs});
    for (auto job : list) {
      if (!job.is_object()) continue;
      // A token that is absent, empty or not a string is replaced, so each queued job has a
      // non-empty string token, which ack() relies on. The first job of a new store gets
      // "sim-job-1" and order number "1001".
      if (!job.contains("job_token") || !job["job_token"].is_string() ||
          job["job_token"].get<std::string>().empty())
        job["job_token"] = "sim-job-" + std::to_string(nextJob);
      if (!job.contains("order_number")) job["order_number"] = std::to_string(1000 + nextJob);
      // Advances even for jobs that bring their own token, and is not set back by a reset, so a
      // generated token is not handed out twice.
      ++nextJob;
      pending.push_back(std::move(job));
    }
    return list;
  }

  // Seconds since the store started, to the microsecond: benchmarks time a drain by its
  // requests as the store saw them.
  double elapsedSec() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  // Set when Impl is built, before the port is bound. The steady clock keeps elapsed times right
  // when the system clock is changed.
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  void poll(const httplib::Request& req, httplib::Response& res) {
    std::optional<Fault> fault;
    {
      std::lock_guard lk(mu);
      // Logged before the token check, so a refused poll shows up in /admin/polls too, with
      // authorized false.
      json rec = {{"time", core::formatRFC3339UTC(std::chrono::system_clock::now())},
                  {"elapsed_sec", elapsedSec()},
                  {"authorized", false},
                  {"user_agent", req.get_header_value("User-Agent")},
                  {"body", req.body}};
      polls.push_back(rec);
    }
    if (!authorized(req, res)) return;
    // Used when max_jobs is absent or not an integer. Zero or a negative number gives an empty
    // list, because the size test below holds at once.
    int64_t maxJobs = 5;
    try {
      auto body = json::parse(req.body);
      if (body.is_object() && body.contains("max_jobs") && body["max_jobs"].is_number_integer())
        maxJobs = body["max_jobs"].get<int64_t>();
    } catch (const json::exception&) {
      sendJSON(res, 400, {{"code", "kestrovia_bad_request"}, {"message", "Body is not JSON."}});
      return;
    }
    {
      std::lock_guard lk(mu);
      polls.back()["authorized"] = true;
      // Taken only after the token and the body have passed, so a poll answered with 401 or 400
      // does not use up a fault.
      fault = takeFault(pollFaults);
    }
    if (applyFault(fault, res)) return;
    json jobs = json::array();
    // Locked afresh after the fault's delay, so jobs added during the delay are part of the
    // answer.
    std::lock_guard lk(mu);
    for (const auto& j : pending) {
      if (static_cast<int64_t>(jobs.size()) >= maxJobs) break;
      jobs.push_back(j);
    }
    sendJSON(res, 200,
             {{"printer_id", opts.printerID},
              {"printer_name", opts.printerName},
              {"polling_interval_sec", opts.pollingIntervalSec},
              {"jobs", jobs},
              {"server_time_utc", core::formatRFC3339UTC(std::chrono::system_clock::now())}});
  }

  // Takes the job off the queue whatever "success" says; that value is only logged. Unlike polls,
  // requests with a bad token or a body that is not JSON leave no record.
  void ack(const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req, res)) return;
    json body;
    try {
      body = json::parse(req.body);
    } catch (const json::exception&) {
      sendJSON(res, 400, {{"code", "kestrovia_bad_request"}, {"message", "Body is not JSON."}});
      return;
    }
    // Stays empty when the token is missing or not a string, and then matches no job, since queued
    // tokens are never empty.
    std::string tok = body.is_object() && body.value("job_token", json()).is_string()
                          ? body["job_token"].get<std::string>()
                          : "";
    std::optional<Fault> fault;
    json rec = {{"time", core::formatRFC3339UTC(std::chrono::system_clock::now())},
                {"elapsed_sec", elapsedSec()},
                {"job_token", tok},
                {"success", body.is_object() ? body.value("success", json()) : json()},
                {"error", body.is_object() ? body.value("error", json()) : json()},
                {"body", req.body}};
    {
      // The fault is taken and the job removed under one lock, so the log entry agrees with what
      // happened to the queue.
      std::lock_guard lk(mu);
      fault = takeFault(ackFaults);
      bool lost = fault && fault->lose;
      // A delay alone does not count as an answer: the job is removed first and the client hears
      // of it later. After a drop or an error status the job stays pending, so a repeated
      // acknowledgement still finds it.
      bool answeredByFault = fault && (fault->drop || fault->status);
      bool known = false;
      for (auto it = pending.begin(); it != pending.end(); ++it) {
        if ((*it)["job_token"] == tok) {
          known = true;
          if (!lost && !answeredByFault) pending.erase(it);
          // Needed after erase, which invalidates the iterator; it also means that of two jobs
          // with the same token only the first is removed.
          break;
        }
      }
      rec["known_job"] = known;
      rec["applied"] = known && !lost && !answeredByFault;
      if (fault && fault->status) rec["answered_status"] = fault->status;
      if (lost) rec["lost"] = true;
      acks.push_back(rec);
    }
    if (applyFault(fault, res)) return;
    // An unknown token gets the same answer, so repeating an acknowledgement that was already
    // applied succeeds, with known_job false in the log.
    sendJSON(res, 200, {{"ok", true}});
  }

  static core::Result<Fault> parseFault(const json& j) {
    if (!j.is_object()) return core::fail("fault must be a JSON object");
    Fault f;
    // value() uses the default for an absent key but throws for one of the wrong type, such as
    // "times": "2"; the catch turns that into a message.
    try {
      f.status = j.value("status", 0);
      f.body = j.value("body", std::string());
      f.delayMs = j.value("delay_ms", 0);
      f.drop = j.value("drop", false);
      f.lose = j.value("lose", false);
      f.times = j.value("times", 1);
    } catch (const json::exception& e) {
      return core::fail(std::string("bad fault: ") + e.what());
    }
    // takeFault counts down only from positive numbers, so 0 would act like -1 and never run out.
    if (f.times == 0) return core::fail("times must not be 0");
    return f;
  }

  // The handlers keep this pointer, so Impl must stay at one address while the server runs;
  // start() holds it on the heap for that reason.
  void routes() {
    server.Post(kPollPath, [this](const auto& q, auto& r) { poll(q, r); });
    server.Post(kAckPath, [this](const auto& q, auto& r) { ack(q, r); });

    server.Post("/admin/jobs", [this](const httplib::Request& q, httplib::Response& r) {
      json body;
      try {
        body = json::parse(q.body);
      } catch (const json::exception& e) {
        return sendJSON(r, 400, {{"error", e.what()}});
      }
      std::lock_guard lk(mu);
      json added = addJobsLocked(body);
      sendJSON(r, 200, {{"added", added.size()}, {"pending", pending.size()}});
    });
    server.Get("/admin/jobs", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lk(mu);
      sendJSON(r, 200, json(pending));
    });
    server.Get("/admin/acks", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lk(mu);
      sendJSON(r, 200, acks);
    });
    server.Get("/admin/polls", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lk(mu);
      sendJSON(r, 200, polls);
    });
    server.Post("/admin/fail", [this](const httplib::Request& q, httplib::Response& r) {
      json body;
      try {
        body = json::parse(q.body);
      } catch (const json::exception& e) {
        return sendJSON(r, 400, {{"error", e.what()}});
      }
      std::string endpoint = body.is_object() ? body.value("endpoint", std::string()) : "";
      if (endpoint != "poll" && endpoint != "ack")
        return sendJSON(r, 400, {{"error", "endpoint must be \"poll\" or \"ack\""}});
      auto f = parseFault(body);
      if (!f) return sendJSON(r, 400, {{"error", f.error().message}});
      std::lock_guard lk(mu);
      (endpoint == "poll" ? pollFaults : ackFaults).push_back(*f);
      sendJSON(r, 200, {{"ok", true}});
    });
    server.Post("/admin/settings", [this](const httplib::Request& q, httplib::Response& r) {
      try {
        json body = json::parse(q.body);
        std::lock_guard lk(mu);
        // An absent key falls back to the current value, so a request may change a single setting.
        opts.printerName = body.value("printer_name", opts.printerName);
        opts.pollingIntervalSec = body.value("polling_interval_sec", opts.pollingIntervalSec);
        opts.token = body.value("token", opts.token);
      } catch (const json::exception& e) {
        return sendJSON(r, 400, {{"error", e.what()}});
      }
      sendJSON(r, 200, {{"ok", true}});
    });
    // Clears jobs, logs and waiting faults, but keeps the settings, the job counter and the start
    // time.
    server.Post("/admin/reset", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lk(mu);
      pending.clear();
      acks = json::array();
      polls = json::array();
      pollFaults.clear();
      ackFaults.clear();
      sendJSON(r, 200, {{"ok", true}});
    });
  }
};

StoreSim::StoreSim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

core::Result<std::unique_ptr<StoreSim>> StoreSim::start(Options opts) {
  if (!isLoopback(opts.host)) return core::fail("store_sim listens on loopback addresses only");
  if (opts.token.empty()) return core::fail("a token is required");
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(opts);
  impl->routes();
  // One request per connection, so an idle client does not keep a worker thread occupied.
  impl->server.set_keep_alive_max_count(1);
  impl->server.set_payload_max_length(16 * 1024 * 1024);
  // Binding happens here and not on the thread, so a port in use is reported to the caller. Port 0
  // lets the system choose, and the chosen number is kept in impl->port.
  if (impl->opts.port == 0) {
    impl->port = impl->server.bind_to_any_port(impl->opts.host);
  } else {
    impl->port = impl->server.bind_to_port(impl->opts.host, impl->opts.port) ? impl->opts.port : -1;
  }
  if (impl->port <= 0)
    return core::fail("cannot listen on " + impl->opts.host + ":" +
                      std::to_string(impl->opts.port));
  // The thread needs a plain pointer because impl is moved into the StoreSim below; the object
  // itself does not move.
  Impl* raw = impl.get();
  // The loop after this waits until the server is running, so a caller can send requests as soon
  // as start() returns.
  impl->thread = std::thread([raw] { raw->server.listen_after_bind(); });
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<StoreSim>(new StoreSim(std::move(impl)));
}

StoreSim::~StoreSim() {
  stop();
}

void StoreSim::stop() {
  {
    // Set under mu so that a delayed handler cannot miss the wake-up between testing the flag and
    // going to sleep.
    std::lock_guard lk(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  // Comes after the wake-up, since the join would otherwise last as long as the longest injected
  // delay. A second call, as from the destructor, finds the thread already joined.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void StoreSim::wait() {
  if (impl_->thread.joinable()) impl_->thread.join();
}

int StoreSim::port() const {
  return impl_->port;
}

std::string StoreSim::url() const {
  std::string h = impl_->opts.host == "::1" ? "[::1]" : impl_->opts.host;
  return "http://" + h + ":" + std::to_string(impl_->port);
}

core::Result<size_t> StoreSim::addJobs(const json& jobs) {
  // Refuses null, strings and numbers here, which addJobsLocked would wrap in a list and then skip
  // silently.
  if (!jobs.is_object() && !jobs.is_array())
    return core::fail("jobs must be an object or an array");
  std::lock_guard lk(impl_->mu);
  return impl_->addJobsLocked(jobs).size();
}

core::Result<json> loadJobsFile(const std::string& path) {
  auto text = core::os::readFile(path);
  if (!text) return core::fail(core::Error::wrap("cannot read " + path, text.error()));
  // A missing file arrives as an empty value and not as an error, so it needs its own test before
  // the text is used.
  if (!*text) return core::fail("cannot read " + path + ": no such file");
  try {
    return json::parse(**text);
  } catch (const json::exception& e) {
    return core::fail(path + ": " + e.what());
  }
}

}  // namespace store_sim
