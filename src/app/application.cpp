#include "app/application.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/event_loop.hpp"
#include "app/main_window.hpp"
#include "app/second_launch.hpp"
#include "app/view_menu.hpp"
#include "app/website_data.hpp"
#include "assets/assets.hpp"
#include "base/try.hpp"
#include "policy/policy.hpp"
#include "shell/shell.hpp"
#include "update/check/updater_setup.hpp"
#include "update/task/startup_task.hpp"

namespace orvane::app {
namespace {

// How long quitting waits for the update worker once it has been asked to stop. It notices the request
// within about a second on the network and between archive entries; only a swap that has begun (with an
// administrator prompt the user has not answered yet) may take longer.
constexpr std::chrono::seconds k_update_stop_wait{5};

// Registered first: a primary instance starts listening for second launches once the application exists.
class GuardFacility final : public shell::Facility {
public:
    explicit GuardFacility(instance::Guard* guard)
        : m_guard(guard)
    {
    }
    std::string_view name() const override { return "single-instance"; }
    Status initialize(shell::Application& app) override
    {
        if (m_guard != nullptr)
            m_guard->start_listener(make_second_launch_callback(
                [](shell::Job job) { shell::post_to_main(std::move(job)); }, app.weak_from_this()));
        return {};
    }

private:
    instance::Guard* m_guard;
};

// Parses the update endpoints while building, so that an unusable one stops startup before anything is
// shown. The parsed endpoints go into `endpoints`, from which the setup step starts the update task.
class UpdaterSettingsFacility final : public shell::Facility {
public:
    UpdaterSettingsFacility(const config::UpdaterSettings& settings, std::vector<url::Url>& endpoints)
        : m_settings(settings)
        , m_endpoints(endpoints)
    {
    }
    std::string_view name() const override { return "updater"; }
    Status initialize(shell::Application&) override
    {
        m_endpoints = ORVANE_TRY(update::parse_update_endpoints(m_settings));
        return {};
    }

private:
    const config::UpdaterSettings& m_settings;
    std::vector<url::Url>& m_endpoints;
};

// Stops the update worker at quit, within its deadline. Only a swap under way keeps it longer; ending
// normally would then destroy what it uses, so the process ends at once with `status`. The swap itself (an
// atomic rename, or the administrator's command in a process of its own) is not undone by that.
void stop_update_worker(update::UpdateWorker& worker, int status)
{
    if (worker.stop_within(k_update_stop_wait) == update::WorkerStop::StillRunning) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
}

Status setup_step(shell::Application& app, const config::Configuration& configuration,
                  const std::vector<url::Url>& update_endpoints, update::UpdateWorker& update_worker)
{
    if (auto menu = build_menu_bar(app, configuration); !menu) return menu;
    if (auto window = build_main_window(app, configuration); !window) return window;
    // A worker that cannot start is no failure of the setup: the update is tried at the next launch.
    (void)update::start_startup_update_task(update_worker, configuration, update_endpoints,
                                            [](Job job) { shell::post_to_main(std::move(job)); });
    return {};
}

shell::AssetResponse serve_asset(std::string_view path, const std::string& csp)
{
    shell::AssetResponse response;
    auto found = assets::resolve_asset(path, csp);
    if (!found) {
        response.status = 404;
        response.content_type = "text/plain; charset=utf-8";
        response.body = "Not Found";
        return response;
    }
    response.status = 200;
    response.content_type = std::move(found->content_type);
    response.headers = std::move(found->headers);
    response.body = std::move(found->body);
    return response;
}

}  // namespace

int run_application(const config::Configuration& configuration, instance::Guard* guard, int, char**)
{
    const config::Configuration* c = &configuration;
    // Outlives the application object: the worker is stopped and joined before anything it could reach
    // (libraries' static state included) goes away.
    update::UpdateWorker update_worker;
    std::vector<url::Url> update_endpoints;  // parsed once, by the updater facility
    shell::ApplicationBuilder builder;
    auto web = website_data_folders(configuration.bundle_identifier()).value_or(WebsiteDataFolders{});
    if (!web.data.empty()) make_website_data_folder(web);
    builder
        .info({configuration.product_name(), configuration.version_text(), configuration.bundle_identifier(),
               std::move(web.data), std::move(web.cache)})
        .register_facility(std::make_unique<GuardFacility>(guard))
        .register_facility(shell::make_system_url_opener())
        .register_facility(std::make_unique<UpdaterSettingsFacility>(configuration.updater(), update_endpoints))
        .setup([c, endpoints = &update_endpoints, worker = &update_worker](shell::Application& app) {
            return setup_step(app, *c, *endpoints, *worker);
        })
        .quit_step([worker = &update_worker] { stop_update_worker(*worker, 0); })
        // The start page lives under the client app's host: the engine keeps the pages of one site in one web
        // process and starts another for a page of another site, so under its own host the hand-over would
        // wait for a second web process to start. It is still an origin of its own (the scheme differs) and
        // holds nothing a page could use.
        .asset_scheme({configuration.navigation_hosts().asset_scheme,
                       [c](std::string_view path) { return serve_asset(path, c->content_security_policy()); },
                       configuration.hosts().client_app_host})
        .page_commands([](std::string_view command) { return policy::refuse_page_command(command); });

    auto app = std::move(builder).build();
    if (!app) {
        std::cerr << configuration.product_name() << " could not start: " << app.error().message << std::endl;
        return k_startup_failure_status;
    }
    const int status = run_event_loop(**app);
    // After a quit the shell has run the quit step already; after a failed setup it has not.
    stop_update_worker(update_worker, status);
    return status;
}

}  // namespace orvane::app
