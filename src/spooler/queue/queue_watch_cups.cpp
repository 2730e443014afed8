// The queue and job states of the CUPS stand-in, read over IPP.
#include <cups/cups.h>

#include <string_view>
#include <vector>

#include "spooler/queue/queue_watch.h"

namespace spooler {
namespace {

// Asks the scheduler how a queue or a job stands and reduces the IPP answer to a short reason or a
// finished flag. Each query opens its own connection and closes it again, so no state is kept
// between calls. problemOf serves both queries: directly for a printer, and for a job that is
// still waiting or printing. When the scheduler cannot be reached or gives no answer, the result
// is no problem or finished, so missing information does not fail a print.
constexpr int kPrinterStopped = 5;
constexpr int kJobPending = 3, kJobHeld = 4, kJobProcessing = 5, kJobStopped = 6, kJobCanceled = 7,
              kJobAborted = 8, kJobCompleted = 9;

// The defaults describe a printer nothing is known about: an attribute absent from the answer
// leaves accepting true and state 0, neither of which counts as a problem.
struct PrinterState {
  bool known = false;
  int state = 0;
  bool accepting = true;
  std::vector<std::string> reasons;
  std::string message;
};

// Gives up after 5000 ms and returns null; otherwise the caller must close the connection.
http_t* connectScheduler() {
  return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000,
                      nullptr);
}

// The name is percent-encoded, so "Front Desk" becomes /printers/Front%20Desk.
std::string printerURI(const std::string& printer) {
  char uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                   "/printers/%s", printer.c_str());
  return uri;
}

PrinterState readPrinter(http_t* http, const std::string& printer) {
  PrinterState s;
  ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               printerURI(printer).c_str());
  static const char* const attrs[] = {"printer-state", "printer-state-reasons",
                                      "printer-is-accepting-jobs", "printer-state-message"};
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, attrs);
  // cupsDoRequest frees the request itself, so only the response is deleted here.
  ipp_t* resp = cupsDoRequest(http, req, "/");
  if (!resp) return s;
  // An error status, such as for an unknown queue name, leaves known false, which problemOf
  // reports as no problem.
  if (ippGetStatusCode(resp) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
    s.known = true;
    if (ipp_attribute_t* a = ippFindAttribute(resp, "printer-state", IPP_TAG_ENUM))
      s.state = ippGetInteger(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(resp, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
      s.accepting = ippGetBoolean(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(resp, "printer-state-reasons", IPP_TAG_KEYWORD))
      for (int i = 0; i < ippGetCount(a); ++i) s.reasons.emplace_back(ippGetString(a, i, nullptr));
    if (ipp_attribute_t* a = ippFindAttribute(resp, "printer-state-message", IPP_TAG_TEXT))
      if (const char* m = ippGetString(a, 0, nullptr)) s.message = m;
  }
  ippDelete(resp);
  return s;
}

// Matches by prefix because IPP may append a severity: "offline" also finds "offline-report".
bool hasReason(const PrinterState& s, std::string_view prefix) {
  for (const auto& r : s.reasons)
    if (std::string_view(r).starts_with(prefix)) return true;
  return false;
}

// The first match wins, so specific reasons come before general ones. A stopped printer with the
// reason "paused" gives "printer is paused", and "media-empty-error" gives "printer is out of
// paper" rather than the generic error.
std::string problemOf(const PrinterState& s) {
  if (!s.known) return "";
  if (hasReason(s, "offline")) return "printer is off-line";
  if (hasReason(s, "media-empty") || hasReason(s, "media-needed")) return "printer is out of paper";
  if (hasReason(s, "paused")) return "printer is paused";
  for (const auto& r : s.reasons)
    if (std::string_view(r).ends_with("-error")) return "printer is in error (" + r + ")";
  if (s.state == kPrinterStopped)
    return "printer is stopped" + (s.message.empty() ? "" : " (" + s.message + ")");
  if (!s.accepting) return "printer is not accepting jobs";
  return "";
}

class CupsQueueWatch : public QueueWatch {
 public:
  std::string printerProblem(const std::string& printer) override {
    http_t* http = connectScheduler();
    if (!http) return "";
    std::string p = problemOf(readPrinter(http, printer));
    httpClose(http);
    return p;
  }

  QueueJobState jobState(const std::string& printer, int jobId) override {
    http_t* http = connectScheduler();
    if (!http) return {.finished = true};  // nothing more to learn: counts as handed over
    QueueJobState out;
    ipp_t* req = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerURI(printer).c_str());
    ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t* resp = cupsDoRequest(http, req, "/");
    // Stays 0 when there is no answer or no job-state in it, which leads to the default case
    // below.
    int state = 0;
    if (resp) {
      if (ipp_attribute_t* a = ippFindAttribute(resp, "job-state", IPP_TAG_ENUM))
        state = ippGetInteger(a, 0);
      ippDelete(resp);
    }
    switch (state) {
      case kJobCompleted:
        out.finished = true;
        break;
      case kJobCanceled:
        out.failure = "print job canceled";
        break;
      case kJobAborted:
        out.failure = "print job aborted";
        break;
      case kJobStopped:
        out.failure = "print job stopped";
        break;
      case kJobPending:
      case kJobHeld:
      case kJobProcessing: {
        // A backend that fails stops the queue and puts the job back: the job never prints.
        std::string p = problemOf(readPrinter(http, printer));
        // Without a problem both fields stay unset, which tells the caller that the job is still
        // under way.
        if (!p.empty()) out.failure = p;
        break;
      }
      default:
        out.finished = true;
        break;  // gone: purged after completion
    }
    httpClose(http);
    return out;
  }
};

}  // namespace

QueueWatch& systemQueueWatch() {
  // Created on first use and shared by all callers; it has no members, so concurrent calls do not
  // affect each other.
  static CupsQueueWatch w;
  return w;
}

}  // namespace spooler
