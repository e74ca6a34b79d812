#include "update/install/install_update.hpp"

#include "base/try.hpp"
#include "update/install/install.hpp"

namespace orvane::update {

Status install_update(const UpdateOffer& offer, std::span<const std::byte> archive, PostToMain post_to_main,
                      StopToken stop)
{
    // Without an identifier nothing could tell this application's bundle from any other folder.
    if (offer.bundle_identifier.empty())
        return fail(ErrorKind::Config, "the update offer names no bundle identifier to check the bundle against");
    auto runner = make_system_privileged_runner(std::move(post_to_main), stop);
    InstallOptions options;
    options.runner = runner.get();
    options.bundle_identifier = offer.bundle_identifier;
    options.stop = std::move(stop);
    return install_bundle(offer.app_bundle_path, archive, options);
}

Status download_and_install_update(const UpdateOffer& offer, const OnDownloadChunk& on_chunk,
                                   const OnDownloaded& on_downloaded, PostToMain post_to_main, StopToken stop)
{
    auto archive = ORVANE_TRY(download_update(offer, on_chunk, on_downloaded, {}, stop));
    if (stop.stop_requested()) return fail(ErrorKind::Stopped, "the installation was stopped");
    return install_update(offer, archive, std::move(post_to_main), std::move(stop));
}

}  // namespace orvane::update
