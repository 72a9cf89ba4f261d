// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A catalogue that passes every call on to another one. A wrapper that changes a few calls (a
// lock around the writes, a count of the lookups) derives from it and overrides only those, so
// a member added to Catalogue is passed on by every wrapper at once.
#include "recognizer/catalogue/catalogue.h"

namespace zuk::recog {

class ForwardingCatalogue : public Catalogue {
 public:
  explicit ForwardingCatalogue(Catalogue& Inner) : Inner(Inner) {}

  uint32_t fingerprintVersion() const override { return Inner.fingerprintVersion(); }
  uint32_t putTrack(const TrackInfo& Info, const Fingerprint& Print) override { return Inner.putTrack(Info, Print); }
  bool removeTrack(uint32_t Id) override { return Inner.removeTrack(Id); }
  PostingLists lookup(std::span<const uint32_t> Hashes, size_t Limit) const override {
    return Inner.lookup(Hashes, Limit);
  }
  std::vector<std::vector<Peak>> peakSpans(std::span<const TrackSpan> Spans) const override {
    return Inner.peakSpans(Spans);
  }
  std::vector<std::vector<uint32_t>> subPrintSpans(std::span<const TrackSpan> Spans) const override {
    return Inner.subPrintSpans(Spans);
  }
  std::optional<TrackInfo> track(uint32_t Id) const override { return Inner.track(Id); }
  std::optional<uint32_t> trackOfFile(const std::string& File) const override { return Inner.trackOfFile(File); }
  std::vector<TrackEntry> tracks() const override { return Inner.tracks(); }
  CatalogueStats stats() const override { return Inner.stats(); }
  std::string sharedSecret() const override { return Inner.sharedSecret(); }

 protected:
  Catalogue& Inner;
};

}  // namespace zuk::recog
