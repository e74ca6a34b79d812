#include "shell/boundary.hpp"

#include <cstdio>
#include <exception>

#include "base/ascii.hpp"

namespace orvane::shell {

void report_escaped_exception(std::string_view what) noexcept
{
    // Only the message is read here: nothing that could throw again while the toolkit waits for us.
    const char* message = nullptr;
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
    }
    const int length = static_cast<int>(what.size());
    if (message != nullptr)
        std::fprintf(stderr, "%.*s threw: %s\n", length, what.data(), message);
    else
        std::fprintf(stderr, "%.*s threw an exception of unknown type\n", length, what.data());
    std::fflush(stderr);
}

Status run_setup_step(const SetupStep& step, Application& app)
{
    if (!step) return {};
    try {
        return step(app);
    } catch (const std::exception& e) {
        return fail(ErrorKind::Other, e.what());
    } catch (...) {
        return fail(ErrorKind::Other, "unknown failure");
    }
}

Verdict ask_navigation(const WindowHandlers& handlers, const url::Url& target)
{
    Verdict verdict = Verdict::Cancel;
    if (handlers.navigation)
        contain_exceptions("the navigation handler", [&] { verdict = handlers.navigation(target); });
    return verdict;
}

void tell_new_window(const WindowHandlers& handlers, const url::Url& requested)
{
    if (handlers.new_window) contain_exceptions("the new-window handler", [&] { handlers.new_window(requested); });
}

void tell_page_load(const WindowHandlers& handlers, Window& window, PageLoad load)
{
    if (handlers.page_load) contain_exceptions("the page-load handler", [&] { handlers.page_load(window, load); });
}

Verdict ask_download(const DownloadHandler& handler, const url::Url& source)
{
    Verdict verdict = Verdict::Cancel;
    if (handler)
        contain_exceptions("the download handler", [&] {
            verdict = handler(DownloadEvent{DownloadEvent::Kind::Requested, source, {}, false});
        });
    return verdict;
}

void tell_download_finished(const DownloadHandler& handler, const url::Url& source, std::string destination,
                            bool succeeded)
{
    if (!handler) return;
    contain_exceptions("the download handler", [&] {
        (void)handler(DownloadEvent{DownloadEvent::Kind::Finished, source, std::move(destination), succeeded});
    });
}

std::string answer_page_command(const PageCommandHandler& handler, std::string_view command_name)
{
    std::string answer(k_refused_page_command);
    if (handler) contain_exceptions("the page command handler", [&] { answer = handler(command_name); });
    return answer;
}

AssetResponse serve_asset(const AssetScheme& assets, std::string_view path)
{
    AssetResponse answer;
    const bool served = contain_exceptions("the asset scheme", [&] {
        if (assets.serve) answer = assets.serve(path);
    });
    if (!served) {
        answer = AssetResponse{};
        answer.status = 500;
    }
    if (answer.content_type.empty()) answer.content_type = "text/plain; charset=utf-8";
    return answer;
}

std::string_view asset_request_path(std::string_view percent_encoded_path)
{
    return percent_encoded_path.empty() ? std::string_view("/") : percent_encoded_path;
}

std::vector<std::pair<std::string, std::string>> asset_header_fields(const AssetResponse& answer)
{
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& field : answer.headers)
        if (!ascii_iequals(field.first, "Content-Type") && !ascii_iequals(field.first, "Content-Length"))
            fields.push_back(field);
    fields.emplace_back("Content-Type", answer.content_type);
    fields.emplace_back("Content-Length", std::to_string(answer.body.size()));
    return fields;
}

void tell_menu_item(const MenuEventHandler& handler, Application& app, std::string_view item_id)
{
    if (handler) contain_exceptions("the menu handler", [&] { handler(app, item_id); });
}

}  // namespace orvane::shell
