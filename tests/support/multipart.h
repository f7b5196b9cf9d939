// SPDX-License-Identifier: Apache-2.0
// Builds multipart/form-data bodies the way browsers send them.
#pragma once

#include <string>

namespace qxl::test {

// Collects form parts in one string, in the order of the calls. Field and File each append a
// complete part and return the object, so calls can be chained. Body adds the closing delimiter to
// a copy, so more parts may follow, and boundary() supplies the value for the request's
// Content-Type.
class Multipart {
public:
    // Give the boundary without the two dashes that open each delimiter line; they are added for
    // every part.
    explicit Multipart(std::string boundary = "----QuaxelBoundary7MA4YWxkTrZu0gW")
        : boundary_(std::move(boundary)) {}

    Multipart& Field(const std::string& name, const std::string& value) {
        body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + name +
                 "\"\r\n\r\n" + value + "\r\n";
        return *this;
    }
    Multipart& File(const std::string& name, const std::string& filename, const std::string& data,
                    const std::string& type = "application/octet-stream") {
        body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + name +
                 "\"; filename=\"" + filename + "\"\r\nContent-Type: " + type + "\r\n\r\n" + data +
                 "\r\n";
        return *this;
    }
    std::string Body() const { return body_ + "--" + boundary_ + "--\r\n"; }
    const std::string& boundary() const { return boundary_; }

private:
    std::string boundary_;
    std::string body_;
};

}  // namespace qxl::test
