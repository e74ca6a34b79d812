#pragma once
// The updater's installation entry points, on an update offer: install verified archive bytes
// over the offer's app bundle path, or download, verify and install in one call.

#include <cstddef>
#include <span>

#include "base/error.hpp"
#include "base/stop_token.hpp"
#include "update/check/update_offer.hpp"
#include "update/download/download.hpp"
#include "update/install/privileged_runner.hpp"

namespace orvane::update {

// install_bundle (install.hpp) at offer.app_bundle_path with the platform's privileged runner, whose
// administrator prompt is posted with `post_to_main` where the platform needs the main thread (macOS).
// The bundle and the archive's top folder must carry offer.bundle_identifier; an offer without one fails
// (ErrorKind::Config) before anything is read. A stop requested through `stop` stops it before the swap
// (ErrorKind::Stopped). Synchronous; run it on a worker thread, never on the main thread.
Status install_update(const UpdateOffer& offer, std::span<const std::byte> archive, PostToMain post_to_main = {},
                      StopToken stop = {});

// download_update, then, if that succeeds, install_update; the archive bytes are released before return.
// Failures are those of the two steps; `stop` reaches both. Synchronous; worker thread only.
Status download_and_install_update(const UpdateOffer& offer, const OnDownloadChunk& on_chunk,
                                   const OnDownloaded& on_downloaded, PostToMain post_to_main = {},
                                   StopToken stop = {});

}  // namespace orvane::update
