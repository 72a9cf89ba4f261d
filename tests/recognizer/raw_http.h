// The recognition client's exchanges byte for byte: HTTP/1.0 heads with the client's header
// lines in its order, its multipart bodies (the sample's Content-Disposition folded onto a
// second line), and its reading of the answer's text.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace zuk::recog::test {

inline const std::string kRegistrationPath =
    "/orbit/RequestConfig1?deviceId=unknown&service=cn=HandsetVendor,cn=Config,cn=VendIdQ,cn=services"
    "&language=ru&modelName=unknown&appName=MusicID&appVersion=1.8.16";
inline const std::string kClientIdentifier = "cn=xxxx,cn=HandsetVendor,cn=unknown,cn=VendIdQ,cn=services";
inline const std::string kBoundary = "1A2B3C4D_Synapse_boundary";

using Fields = std::vector<std::pair<std::string, std::string>>;

// The multipart body the client writes for these fields, in this order.
std::string clientForm(const Fields& Form, const std::string& Boundary = kBoundary);
std::string clientGet(int Port, const std::string& PathAndQuery);
std::string clientPost(int Port, const std::string& Path, const std::string& Body,
                       const std::string& ContentType = "multipart/form-data; boundary=" + kBoundary);

struct RawAnswer {
  int Status = 0;
  std::string Head;  // status line and header lines
  std::string Body;
  bool Complete = false;  // the whole body announced by Content-Length arrived
};

// Sends Request to 127.0.0.1:Port, reads one answer by its Content-Length (as the client does,
// without waiting for the server to close), then closes. Gives up after 10 s.
RawAnswer rawExchange(int Port, const std::string& Request);

// The answer's text as the client reads it: UTF-8 after a byte-order mark, else the code page.
std::u16string clientText(const std::string& Body);
// GetValue as the client's workflow applies it to each answer.
std::string deviceIdOf(const std::string& Body);
std::string requestIdOf(const std::string& Body);
std::string artistOf(const std::string& Body);
std::string titleOf(const std::string& Body);

}  // namespace zuk::recog::test
