// SPDX-License-Identifier: GPL-3.0-or-later
// The one way to open a catalogue, by its address: "redis://HOST:PORT[,HOST:PORT...]" is a Redis
// Cluster reached through those seed nodes; anything else is an LMDB folder. The factory also
// checks the fingerprint version (naming the command that rebuilds a catalogue of another one)
// and compacts an LMDB catalogue after changes.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "recognizer/catalogue/catalogue.h"

namespace zuk::recog {

inline constexpr std::string_view kRedisScheme = "redis://";

// Opens the catalogue at Db for Use and checks that it holds this program's fingerprints.
// Throws CatalogueError with a readable reason. Log receives what a remote store has to say
// while it runs (a node lost, the cluster serving again).
std::unique_ptr<Catalogue> openCatalogue(const std::string& Db, CatalogueUse Use,
                                         std::function<void(const std::string&)> Log = {});

// Gives back the room that changes left in the catalogue at Db (LMDB leaves free pages behind
// each change; a cluster has nothing to give back). False, changing nothing, while another
// program has the catalogue open. Throws CatalogueError.
bool compactCatalogue(const std::string& Db);

// Throws CatalogueError, naming the command that rebuilds the catalogue at Db, when it holds
// landmarks of another fingerprint version than this program makes.
void requireCurrentFingerprint(const Catalogue& Catalogue, const std::string& Db);
// What to do to rebuild the catalogue at Db, as a sentence for such messages.
std::string rebuildAdvice(const std::string& Db);

}  // namespace zuk::recog
