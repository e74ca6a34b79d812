// The page's JavaScript panels (alert, confirm, prompt) as NSAlert sheets and its file upload as an
// NSOpenPanel sheet, both on the page's own window, with the buttons, replies and choices of
// shell/page_panels.hpp. WebKit waits for each answer: the reply sits in a
// OnceReply that the sheet's completion block shares, so it is given exactly once, by the user's choice or,
// when the block goes unanswered (the sheet never shown, the window gone), by its cautious default.

#include "shell/cocoa/objects.hpp"

namespace orvane::shell::cocoa {

void run_page_panel(NSWindow* window, PagePanel kind, NSString* message, NSString* default_text, PanelReplyOnce reply)
{
    if (window == nil) return;
    NSAlert* alert = [[NSAlert alloc] init];
    alert.messageText = message ?: @"";
    for (std::string_view title : page_panel_buttons(kind)) [alert addButtonWithTitle:ns_string(title)];
    NSTextField* input = nil;
    if (kind == PagePanel::Prompt) {
        input = [[NSTextField alloc] initWithFrame:NSMakeRect(0, 0, 300, 24)];
        input.stringValue = default_text ?: @"";
        alert.accessoryView = input;
        [alert layout];
        alert.window.initialFirstResponder = input;
    }
    [alert beginSheetModalForWindow:window
                  completionHandler:^(NSModalResponse response) {
                      std::optional<std::string> typed;
                      if (input != nil) typed = utf8(input.stringValue);
                      (*reply)(page_panel_reply(kind, response == NSAlertFirstButtonReturn, std::move(typed)));
                  }];
}

void run_file_panel(NSWindow* window, OpenPanelChoice choice, FileReply reply)
{
    if (window == nil) return;
    NSOpenPanel* panel = [NSOpenPanel openPanel];
    panel.canChooseFiles = choice.files;
    panel.canChooseDirectories = choice.folders;
    panel.allowsMultipleSelection = choice.multiple;
    // The panel keeps the block until it has called it: a strong reference here would be a cycle.
    __weak NSOpenPanel* weak_panel = panel;
    [panel beginSheetModalForWindow:window
                  completionHandler:^(NSModalResponse response) {
                      NSOpenPanel* shown = weak_panel;
                      (*reply)(response == NSModalResponseOK && shown != nil ? shown.URLs : nil);
                  }];
}

void end_sheets(NSWindow* window)
{
    // A sheet queued behind the first is attached when the first ends; a sheet that will not end stops this.
    for (NSWindow* sheet = window.attachedSheet; sheet != nil;) {
        [window endSheet:sheet returnCode:NSModalResponseCancel];
        NSWindow* next = window.attachedSheet;
        if (next == sheet) break;
        sheet = next;
    }
}

}  // namespace orvane::shell::cocoa
