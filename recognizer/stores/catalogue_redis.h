// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue in a Redis Cluster, for catalogues larger than one machine and for several
// serve processes sharing one catalogue. Keys:
//   zuk:h:{<hash without its frame distance, hex>}<distance, one byte>
//                                      postings of the hash, 8 bytes each (track, frame; little-endian)
//   zuk:t:<id>                         the track's metadata (a Redis hash)
//   zuk:o:<id>                         the track's own hashes (sorted, delta-coded), to take it out again
//   zuk:p:<id>                         the track's peaks (encodePeaks)
//   zuk:s:<id>                         the track's sub-fingerprints, 4 bytes each (encodeSubPrints)
//   zuk:f:<file>                       the id of the file's track
//   {zuk}:meta                         fingerprint version, layout, next id, totals, the
//                                      serve processes' shared secret
//   {zuk}:live                         a bitmap: bit <id> set while the track is visible
// A track becomes visible when its bit is set, after its postings and metadata are written, and
// stops being visible when its bit is cleared, before they are taken out. Queries read the bitmap
// first and drop postings of tracks that are not visible, so a half-written or half-removed track
// (also one left so by a crash) never takes part in a match. Ids are never reused: indexing a file
// again gives its track a new id and retires the old one in the same step.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "recognizer/catalogue/catalogue.h"

namespace zuk::recog {

class RedisCluster;

class RedisCatalogue final : public Catalogue {
 public:
  // Seeds: "HOST:PORT[,HOST:PORT...]". Write and ReadOrMake make an empty catalogue (of this
  // program's fingerprint version) when the cluster holds none; Read refuses a cluster without one.
  // Log receives the cluster's interruptions (a node lost, a failover, the map read again).
  RedisCatalogue(const std::string& Seeds, CatalogueUse Use, std::function<void(const std::string&)> Log = {});
  ~RedisCatalogue() override;
  RedisCatalogue(const RedisCatalogue&) = delete;
  RedisCatalogue& operator=(const RedisCatalogue&) = delete;

  uint32_t fingerprintVersion() const override;
  // Returns a new id also when the file was indexed before (its old id is retired).
  uint32_t putTrack(const TrackInfo& Info, const Fingerprint& Print) override;
  bool removeTrack(uint32_t Id) override;
  PostingLists lookup(std::span<const uint32_t> Hashes, size_t Limit) const override;
  std::vector<std::vector<Peak>> peakSpans(std::span<const TrackSpan> Spans) const override;
  std::vector<std::vector<uint32_t>> subPrintSpans(std::span<const TrackSpan> Spans) const override;
  std::optional<TrackInfo> track(uint32_t Id) const override;
  std::optional<uint32_t> trackOfFile(const std::string& File) const override;
  std::vector<TrackEntry> tracks() const override;
  // StorageBytes: the memory the masters use (replicas hold as much again).
  CatalogueStats stats() const override;
  // The "secret" field of {zuk}:meta, set with HSETNX so that processes starting together agree.
  std::string sharedSecret() const override;

 private:
  struct Scripts;
  std::string visibleBits() const;
  std::vector<std::optional<TrackInfo>> readTracks(const std::vector<uint32_t>& Ids) const;
  void takeOut(uint32_t Id, const std::string& File);

  std::string Seeds;
  std::unique_ptr<RedisCluster> Cluster;
  std::unique_ptr<Scripts> Lua;
};

}  // namespace zuk::recog
