#include "http_server.h"

#include <charconv>

namespace zuk::recog {
namespace {

constexpr const char* kXmlType = "text/xml; charset=utf-8";

void send(httplib::Response& res, const Answer& answer) {
  res.status = answer.Status;
  res.set_content(answer.Body, kXmlType);
}

// Reads the whole request body and parses it as a form; a refusal when anything is wrong.
// cpp-httplib hands a body whose content type is multipart/form-data only to its own form
// reader, which does not join folded header lines and so loses the name of the client's sample
// part. The content type is therefore taken out of the request (which the server owns and does
// not treat as constant) before the body is read, and the raw body is parsed here.
std::optional<Answer> readForm(const httplib::Request& req, const httplib::ContentReader& reader,
                               const RecognitionService& service, MultipartForm& form) {
  auto boundary = formBoundary(req.get_header_value("Content-Type"));
  const_cast<httplib::Request&>(req).headers.erase("Content-Type");
  if (req.has_header("Content-Length") &&
      req.get_header_value<uint64_t>("Content-Length") > service.limits().MaxBodyBytes)
    return RecognitionService::refusal(413, "request body too large");
  std::string body;
  bool tooLarge = false;
  bool whole = reader([&](const char* data, size_t length) {
    if (body.size() + length > service.limits().MaxBodyBytes) {
      tooLarge = true;
      return false;
    }
    body.append(data, length);
    return true;
  });
  if (tooLarge) return RecognitionService::refusal(413, "request body too large");
  if (!whole) return RecognitionService::refusal(400, "the request body could not be read");
  if (!boundary) return RecognitionService::refusal(415, "expected multipart/form-data with a boundary");
  if (std::string e = parseMultipartForm(body, *boundary, FormLimits{}, form); !e.empty())
    return RecognitionService::refusal(400, e);
  return std::nullopt;
}

}  // namespace

void installService(httplib::Server& Server, RecognitionService& Service) {
  // Devices and results live in this process: a second service on the same port (which
  // cpp-httplib's default SO_REUSEPORT would let in to share the connections) must fail instead.
  Server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  Server.set_payload_max_length(Service.limits().MaxBodyBytes);
  Server.set_read_timeout(30, 0);
  Server.set_write_timeout(30, 0);
  Server.set_keep_alive_timeout(5);
  Server.set_keep_alive_max_count(10);

  Server.Get("/orbit/RequestConfig1", [&Service](const httplib::Request&, httplib::Response& res) {
    send(res, Service.requestConfig());
  });
  Server.Post("/orbit/DoRecognition1", [&Service](const httplib::Request& req, httplib::Response& res,
                                                   const httplib::ContentReader& reader) {
    MultipartForm form;
    if (auto refused = readForm(req, reader, Service, form)) return send(res, *refused);
    send(res, Service.doRecognition(form));
  });
  Server.Post("/orbit/RequestResults1", [&Service](const httplib::Request& req, httplib::Response& res,
                                                    const httplib::ContentReader& reader) {
    MultipartForm form;
    if (auto refused = readForm(req, reader, Service, form)) return send(res, *refused);
    send(res, Service.requestResults(form));
  });
  // Every other refusal (unknown path, wrong method, oversized body) gets the same short form.
  Server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    const char* reason = res.status == 404 ? "no such path" : res.status == 413 ? "request body too large" : "refused";
    Answer a = RecognitionService::refusal(res.status, reason);
    res.set_content(a.Body, kXmlType);
  });
}

bool parseListenAddress(const std::string& Text, std::string& Host, int& Port) {
  std::string host = Text, port;
  if (!Text.empty() && Text.front() == '[') {
    size_t close = Text.find(']');
    if (close == std::string::npos) return false;
    host = Text.substr(1, close - 1);
    if (close + 1 < Text.size()) {
      if (Text[close + 1] != ':') return false;
      port = Text.substr(close + 2);
    }
  } else if (size_t colon = Text.rfind(':'); colon != std::string::npos) {
    if (Text.find(':') != colon) return false;  // a bare IPv6 address needs brackets
    host = Text.substr(0, colon);
    port = Text.substr(colon + 1);
  }
  if (host.empty()) return false;
  int p = 8780;
  if (Text.find(':') != std::string::npos && Text.back() != ']') {
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p < 0 || p > 65535) return false;
  }
  Host = host;
  Port = p;
  return true;
}

}  // namespace zuk::recog
