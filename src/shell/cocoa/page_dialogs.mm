// The page's JavaScript panels (alert, confirm, prompt) as NSAlert sheets and its file upload as an
// NSOpenPanel sheet, both on the page's own window. WebKit waits for each answer: the reply sits in a
// OnceReply that the sheet's completion block shares, so it is given exactly once, by the user's choice or,
// when the block goes unanswered (the sheet never shown, the window gone), by its cautious default.

#include "shell/cocoa/objects.hpp"

namespace orvane::shell::cocoa {

void run_page_panel(NSWindow* window, PagePanel kind, NSString* message, NSString* default_text, PanelReply reply)
{
    if (window == nil) return;
    NSAlert* alert = [[NSAlert alloc] init];
    alert.messageText = message ?: @"";
    [alert addButtonWithTitle:@"OK"];
    if (kind != PagePanel::Alert) [alert addButtonWithTitle:@"Cancel"];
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
                      const bool accepted = response == NSAlertFirstButtonReturn;
                      (*reply)(PanelAnswer{accepted, accepted && input != nil ? [input.stringValue copy] : nil});
                  }];
}

void run_file_panel(NSWindow* window, bool multiple, bool directories, FileReply reply)
{
    if (window == nil) return;
    NSOpenPanel* panel = [NSOpenPanel openPanel];
    panel.canChooseFiles = YES;
    panel.canChooseDirectories = directories;
    panel.allowsMultipleSelection = multiple;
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
