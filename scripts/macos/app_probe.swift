// What the macOS launch check asks of a running application, without Accessibility or Automation rights:
//   app_probe windows <pid>   prints how many ordinary (layer 0) windows the process has on screen
//   app_probe quit <pid>      asks the application to quit, as the Dock's Quit does
// Build: swiftc -O -o app_probe scripts/macos/app_probe.swift
import AppKit
import CoreGraphics

func fail(_ message: String, _ status: Int32) -> Never {
    FileHandle.standardError.write((message + "\n").data(using: .utf8)!)
    exit(status)
}

let arguments = CommandLine.arguments
guard arguments.count == 3, let pid = pid_t(arguments[2]) else { fail("usage: app_probe windows|quit <pid>", 2) }

switch arguments[1] {
case "windows":
    // Owner and layer need no Screen Recording permission (window titles would).
    let options: CGWindowListOption = [.optionOnScreenOnly, .excludeDesktopElements]
    let windows = (CGWindowListCopyWindowInfo(options, kCGNullWindowID) as? [[String: Any]] ?? []).filter {
        ($0[kCGWindowOwnerPID as String] as? Int32) == pid && ($0[kCGWindowLayer as String] as? Int) == 0
    }
    for window in windows {
        FileHandle.standardError.write("window \(window[kCGWindowBounds as String] ?? "?")\n".data(using: .utf8)!)
    }
    print(windows.count)
case "quit":
    guard let application = NSRunningApplication(processIdentifier: pid) else { fail("no application with pid \(pid)", 1) }
    if !application.terminate() { fail("the quit request was not delivered", 1) }
default:
    fail("usage: app_probe windows|quit <pid>", 2)
}
