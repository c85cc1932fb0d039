// The host on AppKit + WKWebView (Objective-C++, ARC).
//
// Threads: AppKit, WebKit and every delegate method below run on the main
// thread. The application layer runs the commands on its own worker and
// hands each result back through post(), which queues it on the main
// dispatch queue; the folder panel, the replies to the page and the events
// sent to it all happen on the main thread.
#import <AppKit/AppKit.h>
#import <WebKit/WebKit.h>
#include <dispatch/dispatch.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>


#include "app.h"
#include "assets.h"
#include "host.h"
#include "sys/sys.h"

namespace {

constexpr std::string_view kStartUri = "fenduro://app/";
NSString* const kScheme = @"fenduro";
NSString* const kMessageHandler = @"quarn";
// The height of the page's header band (.testa in styles.css), which the
// drag strip covers: the page draws it as the window's title bar.
constexpr CGFloat kHeaderBand = 64;

// The reason a quit Apple Event carries when loginwindow sends it (logout,
// restart, shutdown): the 'why?' attribute and its values, from Apple's
// AERegistry.h. A quit from the user (the menu, the Dock) has none.
constexpr AEKeyword kQuitReason = 0x7768793f;  // 'why?'
constexpr OSType kSystemQuitReasons[] = {
    0x71756961,  // kAEQuitAll 'quia'
    0x73687574,  // kAEShutDown 'shut'
    0x72657374,  // kAERestart 'rest'
    0x726c676f,  // kAEReallyLogOut 'rlgo'
};

// Whether AppKit is quitting for a logout, restart or shutdown: then nobody
// is asked anything, since a question would hold the whole session up.
bool quitting_for_the_system() {
  NSAppleEventDescriptor* event = [[NSAppleEventManager sharedAppleEventManager] currentAppleEvent];
  NSAppleEventDescriptor* why = [event attributeDescriptorForKeyword:kQuitReason];
  if (why == nil) return false;
  for (OSType reason : kSystemQuitReasons) {
    if (why.typeCodeValue == reason) return true;
  }
  return false;
}

// Text handed to the page or to AppKit: nil when the bytes are not UTF-8.
NSString* ns_string(std::string_view text) {
  return [[NSString alloc] initWithBytes:text.data()
                                  length:text.size()
                                encoding:NSUTF8StringEncoding];
}

// 0xRRGGBB as an opaque sRGB colour.
NSColor* ns_colour(unsigned rgb) {
  return [NSColor colorWithSRGBRed:((rgb >> 16) & 0xFF) / 255.0
                             green:((rgb >> 8) & 0xFF) / 255.0
                              blue:(rgb & 0xFF) / 255.0
                             alpha:1.0];
}

// The page is shown after `seconds` even if it never said it had painted:
// a dark window that stays empty would be worse than a white frame.
void show_page_within(WKWebView* view, double seconds) {
  __weak WKWebView* weak = view;
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(seconds * NSEC_PER_SEC)),
                 dispatch_get_main_queue(), ^{
                   weak.alphaValue = 1.0;
                 });
}

std::string utf8(NSString* text) {
  NSData* bytes = [text dataUsingEncoding:NSUTF8StringEncoding allowLossyConversion:YES];
  return std::string(static_cast<const char*>(bytes.bytes), bytes.length);
}

using ReplyBlock = void (^)(id _Nullable reply, NSString* _Nullable error_message);

// WebKit's reply block for one page message. WebKit raises an exception when
// such a block is released without having been called, and the application
// layer drops the calls that never started when the window closes: a reply
// dropped unanswered rejects the page's promise instead, on the main thread.
class PageReply {
 public:
  explicit PageReply(ReplyBlock block) : block_(block) {}
  ~PageReply() {
    if (block_ == nil) return;
    ReplyBlock block = block_;
    void (^reject)(void) = ^{
      block(nil, @"La finestra si sta chiudendo.");
    };
    if ([NSThread isMainThread]) {
      reject();
    } else {
      dispatch_async(dispatch_get_main_queue(), reject);
    }
  }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void answer(const std::string& text) {
    ReplyBlock block = block_;
    block_ = nil;
    if (block != nil) block(ns_string(text), nil);
  }

 private:
  ReplyBlock block_;
};

}  // namespace

namespace fq::host {

// The primitives the application layer asks of a host, on AppKit.
class CocoaHost final : public app::HostPrimitives {
 public:
  NSWindow* window = nil;
  WKWebView* view = nil;
  app::Application* application = nullptr;
  bool closed = false;    // the window is gone
  bool idle = false;      // ... and no command runs any more
  bool quitting = false;  // the window closes for a quit, which goes ahead once idle
  bool termination_waits = false;  // AppKit waits for replyToApplicationShouldTerminate:
  id<NSObject> activity = nil;     // held while a command runs
  NSMutableArray* signal_sources = [NSMutableArray array];

  // Asks the application whether the window may close, for `cause`. True
  // when it may close now; otherwise `later` is called with the answer the
  // user gives (true: close).
  bool may_close_now(app::CloseCause cause, std::function<void(bool)> later) {
    if (application == nullptr || closed) return true;
    auto inside = std::make_shared<bool>(true);
    auto now = std::make_shared<bool>(false);
    application->request_close(cause, [inside, now, later = std::move(later)](bool close) {
      if (*inside) {
        *now = close;
      } else if (later) {
        later(close);
      }
    });
    *inside = false;
    return *now;
  }

  // AppKit's pending quit is answered once.
  void reply_termination(bool quit) {
    if (!termination_waits) return;
    termination_waits = false;
    [NSApp replyToApplicationShouldTerminate:quit];
  }

  // While a command runs (an install with the window hidden, say), App Nap
  // must not slow it down.
  void busy_changed(bool busy) override {
    if (busy && activity == nil) {
      activity = [[NSProcessInfo processInfo] beginActivityWithOptions:NSActivityUserInitiated
                                                                reason:@"Un comando dell'installer è in corso"];
    } else if (!busy && activity != nil) {
      [[NSProcessInfo processInfo] endActivity:activity];
      activity = nil;
    }
  }

  // The question as a sheet over the window; Return keeps the command going.
  void ask_to_stop(const app::StopQuestion& question, std::function<void(bool)> answer) override {
    if (closed || window == nil) return answer(true);
    NSAlert* alert = [[NSAlert alloc] init];
    alert.alertStyle = NSAlertStyleWarning;
    alert.messageText = ns_string(question.message) ?: @"";
    alert.informativeText = ns_string(question.detail) ?: @"";
    [alert addButtonWithTitle:ns_string(question.keep) ?: @""];
    [alert addButtonWithTitle:ns_string(question.stop) ?: @""];
    auto reply = std::make_shared<std::function<void(bool)>>(std::move(answer));
    [alert beginSheetModalForWindow:window
                  completionHandler:^(NSModalResponse response) {
                    (*reply)(response == NSAlertSecondButtonReturn);
                  }];
  }

  void post(std::function<void()> task) override {
    auto queued = std::make_shared<std::function<void()>>(std::move(task));
    dispatch_async(dispatch_get_main_queue(), ^{
      try {
        (*queued)();
      } catch (...) {
        // Nothing may unwind into libdispatch, which would abort the
        // process; a task answers its own failures.
      }
    });
  }

  void show_folder_dialog(const std::string& title,
                          std::function<void(std::optional<std::string>)> done) override {
    if (closed) {
      done(std::nullopt);
      return;
    }
    NSOpenPanel* panel = [NSOpenPanel openPanel];
    panel.canChooseDirectories = YES;
    panel.canChooseFiles = NO;
    panel.allowsMultipleSelection = NO;
    panel.canCreateDirectories = YES;
    // A macOS panel shows no title: the question becomes its message.
    panel.message = ns_string(title);
    panel.prompt = @"Scegli";
    auto finish = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
    [panel beginSheetModalForWindow:window
                  completionHandler:^(NSModalResponse response) {
                    std::optional<std::string> chosen;
                    NSURL* url = panel.URL;
                    if (response == NSModalResponseOK && url.fileURL) {
                      if (const char* path = url.fileSystemRepresentation) chosen = std::string(path);
                    }
                    (*finish)(std::move(chosen));
                  }];
  }

  void close_window() override {
    if (!closed) [window close];
  }

  void send_event(const std::string& json) override {
    if (closed) return;
    const std::string script = app::event_script(json);
    [view evaluateJavaScript:ns_string(script)
                     inFrame:nil
              inContentWorld:[WKContentWorld pageWorld]
           completionHandler:nil];
  }

  // The window is going: a folder panel still open over it is cancelled
  // (its answer is the last one it gives), queued calls are dropped, and a
  // running command (an install) is left to finish while the run loop stays
  // alive, so the app keeps answering the system; out of the Dock meanwhile,
  // since nothing is left to click. Once it has ended, the loop ends (or the
  // quit that was waiting goes ahead).
  void window_closing() {
    if (closed) return;
    closed = true;
    if (NSWindow* sheet = window.attachedSheet) [window endSheet:sheet returnCode:NSModalResponseCancel];
    [NSApp setActivationPolicy:NSApplicationActivationPolicyAccessory];
    if (application == nullptr) return went_idle();
    application->begin_shutdown([this] { post([this] { went_idle(); }); });
  }

  void went_idle() {
    if (idle) return;
    idle = true;
    if (quitting && termination_waits) {
      reply_termination(true);
    } else {
      stop_loop();
    }
  }

  // SIGTERM and SIGINT close the window as the system's request. A handler
  // that does nothing keeps their default action away; the dispatch source
  // (kqueue's EVFILT_SIGNAL, which sees the signal all the same) does the
  // work on the main queue. Not SIG_IGN: the programs a command starts
  // would inherit it, and the stop's SIGTERM would no longer end them.
  void watch_close_signals() {
    for (int sig : {SIGTERM, SIGINT}) {
      struct sigaction action {};
      action.sa_handler = [](int) {};
      sigemptyset(&action.sa_mask);
      ::sigaction(sig, &action, nullptr);
      dispatch_source_t source =
          dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(sig), 0, dispatch_get_main_queue());
      if (source == nil) continue;
      dispatch_source_set_event_handler(source, ^{
        if (may_close_now(app::CloseCause::system, nullptr)) close_window();
      });
      dispatch_resume(source);
      [signal_sources addObject:source];
    }
  }

 private:
  void stop_loop() {
    [NSApp stop:nil];
    // stop: takes effect after the next event; the close may have come from
    // a queued task rather than an event.
    NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                       location:NSZeroPoint
                                  modifierFlags:0
                                      timestamp:0
                                   windowNumber:0
                                        context:nil
                                        subtype:0
                                          data1:0
                                          data2:0];
    [NSApp postEvent:wake atStart:NO];
  }
};

}  // namespace fq::host

// ---- The page's files --------------------------------------------------------

@interface FQSchemeHandler : NSObject <WKURLSchemeHandler>
@end

@implementation FQSchemeHandler

- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
  // "fenduro://app/fonts/x.woff2?v" -> "/fonts/x.woff2?v": the address as
  // written, which the store cuts and resolves itself.
  NSURL* url = task.request.URL;
  const std::string uri = utf8(url.absoluteString ?: @"");
  std::string_view path;
  if (auto origin = uri.find("://"); origin != std::string::npos) {
    if (auto slash = uri.find('/', origin + 3); slash != std::string::npos) {
      path = std::string_view(uri).substr(slash);
    }
  }
  fq::assets::Response answer = fq::assets::serve(path);

  NSMutableDictionary<NSString*, NSString*>* headers = [NSMutableDictionary dictionary];
  headers[@"Content-Type"] = ns_string(answer.content_type);
  headers[@"Content-Length"] = [NSString stringWithFormat:@"%zu", answer.size];
  if (!answer.content_security_policy.empty()) {
    headers[@"Content-Security-Policy"] = ns_string(answer.content_security_policy);
  }
  NSHTTPURLResponse* response = [[NSHTTPURLResponse alloc] initWithURL:url
                                                            statusCode:answer.status
                                                           HTTPVersion:@"HTTP/1.1"
                                                          headerFields:headers];
  [task didReceiveResponse:response];
  if (answer.size > 0) {
    const NSUInteger size = answer.size;
    NSData* body = [[NSData alloc] initWithBytesNoCopy:answer.body.release()
                                                length:size
                                           deallocator:^(void* bytes, NSUInteger) {
                                             delete[] static_cast<char*>(bytes);
                                           }];
    [task didReceiveData:body];
  }
  [task didFinish];
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
  // Every task is answered in full inside start: there is nothing to stop.
}

@end

// ---- The page's messages -----------------------------------------------------

@interface FQMessageHandler : NSObject <WKScriptMessageHandlerWithReply>
@property(nonatomic) fq::app::Application* application;
@end

@implementation FQMessageHandler

- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(ReplyBlock)replyHandler {
  // The page API posts one JSON text; anything else is answered by the
  // application layer as an invalid message.
  std::string text;
  if ([message.body isKindOfClass:[NSString class]]) text = utf8((NSString*)message.body);
  auto reply = std::make_shared<PageReply>(replyHandler);
  self.application->receive(text, [reply](const std::string& answer) { reply->answer(answer); });
}

@end

// ---- What the window shows ----------------------------------------------------

// The window shows the embedded page and nothing else: navigations outside
// its own address and requests for new windows are refused.
@interface FQPageGuard : NSObject <WKNavigationDelegate, WKUIDelegate>
@property(nonatomic) fq::host::CocoaHost* host;
@end

@implementation FQPageGuard

// WebKit's page process died (a crash, memory): the window would stay
// blank. The page reads its state from the native side, so it is loaded
// again, a few times at most.
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
  fq::app::Application* application = self.host->application;
  if (application == nullptr || self.host->closed) return;
  if (application->page_process_ended("processo web terminato")) {
    [webView loadRequest:[NSURLRequest requestWithURL:[NSURL URLWithString:ns_string(kStartUri)]]];
  }
}

// The view is shown once the page has painted: two animation frames after
// its load has finished, asked for outside the page's own world. A load
// that fails shows the view at once, and so does a page that never answers
// (show_page_within).
- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation {
  [webView callAsyncJavaScript:@"await new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); });"
                     arguments:nil
                       inFrame:nil
                inContentWorld:[WKContentWorld defaultClientWorld]
             completionHandler:^(id, NSError*) {
               webView.alphaValue = 1.0;
             }];
}

- (void)webView:(WKWebView*)webView didFailNavigation:(WKNavigation*)navigation withError:(NSError*)error {
  webView.alphaValue = 1.0;
}

- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(WKNavigation*)navigation
                       withError:(NSError*)error {
  webView.alphaValue = 1.0;
}

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  const std::string uri = utf8(action.request.URL.absoluteString ?: @"");
  decisionHandler(uri.starts_with(kStartUri) ? WKNavigationActionPolicyAllow
                                             : WKNavigationActionPolicyCancel);
}

- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)action
                    windowFeatures:(WKWindowFeatures*)features {
  return nil;
}

@end

// ---- The title bar's drag strip -------------------------------------------------

// The page runs under a transparent title bar and WKWebView ignores
// -webkit-app-region, so without this strip nothing would move the window.
// It draws nothing and lies over the page's top edge, right of the three
// window buttons, which stay the buttons' own.
@interface FQDragStrip : NSView
@end

@implementation FQDragStrip

// A double-click does what the user chose for title bars in System
// Settings (Desktop & Dock): minimise, zoom (which a window that cannot be
// resized declines), or nothing.
- (void)mouseDown:(NSEvent*)event {
  if (event.clickCount != 2) {
    [self.window performWindowDragWithEvent:event];
    return;
  }
  NSUserDefaults* defaults = [NSUserDefaults standardUserDefaults];
  NSString* action = [defaults stringForKey:@"AppleActionOnDoubleClick"];
  if (action == nil && [defaults boolForKey:@"AppleMiniaturizeOnDoubleClick"]) action = @"Minimize";
  if ([action isEqualToString:@"Minimize"]) {
    [self.window performMiniaturize:nil];
  } else if (![action isEqualToString:@"None"] && self.window.zoomable) {
    [self.window performZoom:nil];
  }
}

// The first click on an inactive window moves it too, as a title bar does.
- (BOOL)acceptsFirstMouse:(NSEvent*)event {
  return YES;
}

@end

// ---- The application and its window --------------------------------------------

@interface FQAppDelegate : NSObject <NSApplicationDelegate, NSWindowDelegate>
@property(nonatomic) fq::host::CocoaHost* host;
@end

@implementation FQAppDelegate

// Activation once AppKit has finished launching: before that, the menu bar
// may not answer clicks.
- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  [self.host->window makeKeyAndOrderFront:nil];
  [self.host->window makeFirstResponder:self.host->view];
  [NSApp activateIgnoringOtherApps:YES];
}

// The close button and Cmd-W: at once when idle; while a command runs, the
// user is asked first, and the window closes when they choose to stop it.
- (BOOL)windowShouldClose:(NSWindow*)sender {
  fq::host::CocoaHost* host = self.host;
  return host->may_close_now(fq::app::CloseCause::user, [host](bool close) {
    if (close) host->close_window();
  });
}

- (void)windowWillClose:(NSNotification*)notification {
  self.host->window_closing();
}

// Quitting takes the same road as closing the window, and the same
// question from Cmd-Q while a command runs; a logout, restart or shutdown
// asks nothing. Once the window is gone, a running command (an install)
// finishes within the stop limits and AppKit is told to go ahead then.
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  fq::host::CocoaHost* host = self.host;
  if (host->idle) return NSTerminateNow;
  host->termination_waits = true;
  if (host->closed) {
    host->quitting = true;
    return NSTerminateLater;
  }
  const fq::app::CloseCause cause =
      quitting_for_the_system() ? fq::app::CloseCause::system : fq::app::CloseCause::user;
  const bool now = host->may_close_now(cause, [host](bool close) {
    if (!close) return host->reply_termination(false);
    host->quitting = true;
    host->close_window();
  });
  if (now) {
    host->quitting = true;
    host->close_window();
  }
  return NSTerminateLater;
}

@end

namespace fq::host {
namespace {

NSMenuItem* add_item(NSMenu* menu, NSString* title, SEL action, NSString* key,
                     NSEventModifierFlags modifiers = NSEventModifierFlagCommand) {
  NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:title action:action keyEquivalent:key];
  item.keyEquivalentModifierMask = modifiers;
  [menu addItem:item];
  return item;
}

NSMenu* add_menu(NSMenu* bar, NSString* title) {
  NSMenuItem* holder = add_item(bar, title, nil, @"", 0);
  NSMenu* menu = [[NSMenu alloc] initWithTitle:title];
  holder.submenu = menu;
  return menu;
}

// The standard menus of a Mac application, with the Edit menu that gives
// the page's text fields cut, copy, paste and select all.
void install_menus(NSString* name) {
  NSMenu* bar = [[NSMenu alloc] init];

  NSMenu* app_menu = add_menu(bar, name);
  add_item(app_menu, [@"Informazioni su " stringByAppendingString:name],
           @selector(orderFrontStandardAboutPanel:), @"", 0);
  [app_menu addItem:[NSMenuItem separatorItem]];
  add_item(app_menu, [@"Nascondi " stringByAppendingString:name], @selector(hide:), @"h");
  add_item(app_menu, @"Nascondi altre", @selector(hideOtherApplications:), @"h",
           NSEventModifierFlagCommand | NSEventModifierFlagOption);
  add_item(app_menu, @"Mostra tutte", @selector(unhideAllApplications:), @"", 0);
  [app_menu addItem:[NSMenuItem separatorItem]];
  add_item(app_menu, [@"Esci da " stringByAppendingString:name], @selector(terminate:), @"q");

  NSMenu* edit = add_menu(bar, @"Composizione");
  add_item(edit, @"Annulla", @selector(undo:), @"z");
  add_item(edit, @"Ripeti", @selector(redo:), @"z",
           NSEventModifierFlagCommand | NSEventModifierFlagShift);
  [edit addItem:[NSMenuItem separatorItem]];
  add_item(edit, @"Taglia", @selector(cut:), @"x");
  add_item(edit, @"Copia", @selector(copy:), @"c");
  add_item(edit, @"Incolla", @selector(paste:), @"v");
  add_item(edit, @"Seleziona tutto", @selector(selectAll:), @"a");

  NSMenu* window_menu = add_menu(bar, @"Finestra");
  add_item(window_menu, @"Contrai", @selector(performMiniaturize:), @"m");
  add_item(window_menu, @"Chiudi", @selector(performClose:), @"w");

  NSApp.mainMenu = bar;
  NSApp.windowsMenu = window_menu;
}

// The drag strip over the page's header band (taller than the title bar),
// from the window buttons' right edge to the window's.
void add_drag_strip(NSWindow* window, NSView* content) {
  const NSRect bounds = content.bounds;
  const CGFloat height = std::max(kHeaderBand, NSHeight(bounds) - NSHeight(window.contentLayoutRect));
  CGFloat left = 0;
  if (NSButton* zoom = [window standardWindowButton:NSWindowZoomButton]) {
    left = NSMaxX([zoom convertRect:zoom.bounds toView:content]);
  }
  FQDragStrip* strip = [[FQDragStrip alloc]
      initWithFrame:NSMakeRect(left, NSMaxY(bounds) - height, NSWidth(bounds) - left, height)];
  strip.autoresizingMask = NSViewWidthSizable | NSViewMinYMargin;
  [content addSubview:strip positioned:NSWindowAbove relativeTo:nil];
}

}  // namespace

// The bundle's Contents/MacOS and Contents/Resources (for a program outside
// a bundle, its own directory both times); where the bundle cannot tell the
// executable's place, the system's answer.
ProgramDirs program_dirs() {
  ProgramDirs dirs;
  @autoreleasepool {
    NSBundle* bundle = [NSBundle mainBundle];
    if (NSString* executable = bundle.executablePath) {
      dirs.executable = std::string(executable.stringByDeletingLastPathComponent.fileSystemRepresentation);
    }
    if (NSString* resources = bundle.resourcePath) {
      dirs.resources = std::string(resources.fileSystemRepresentation);
    }
  }
  if (!dirs.executable) dirs.executable = sys::executable_dir();
  return dirs;
}

int run(Context base, const WindowSettings& settings) {
  CocoaHost host;
  FQAppDelegate* delegate = [[FQAppDelegate alloc] init];
  FQSchemeHandler* scheme = [[FQSchemeHandler alloc] init];
  FQMessageHandler* messages = [[FQMessageHandler alloc] init];
  FQPageGuard* guard = [[FQPageGuard alloc] init];
  delegate.host = &host;
  guard.host = &host;

  @try {
    NSApplication* application = [NSApplication sharedApplication];
    if (application == nil) startup_failed("impossibile avviare l'applicazione");
    [application setActivationPolicy:NSApplicationActivationPolicyRegular];
    application.delegate = delegate;
    // The page is dark: panels, alerts, menus and window buttons are too.
    application.appearance = [NSAppearance appearanceNamed:NSAppearanceNameDarkAqua];
    // One window: no tab items in the Window menu, no tab bar.
    NSWindow.allowsAutomaticWindowTabbing = NO;
    NSString* title = ns_string(settings.title) ?: @"";
    install_menus(title);

    // The page keeps nothing between runs: no cookies, caches or site data
    // under the user's home.
    WKWebViewConfiguration* config = [[WKWebViewConfiguration alloc] init];
    config.websiteDataStore = [WKWebsiteDataStore nonPersistentDataStore];
    // Nothing is drawn before the page has loaded whole (no half-styled page).
    config.suppressesIncrementalRendering = YES;
    [config setURLSchemeHandler:scheme forURLScheme:kScheme];
    WKUserContentController* content = config.userContentController;
    const std::string_view injected = assets::injected_script();
    NSString* source = ns_string(injected);
    if (source == nil) startup_failed("script della pagina non valido");
    [content addUserScript:[[WKUserScript alloc] initWithSource:source
                                                  injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                               forMainFrameOnly:YES]];
    [content addScriptMessageHandlerWithReply:messages
                                 contentWorld:[WKContentWorld pageWorld]
                                         name:kMessageHandler];

    const NSRect frame = NSMakeRect(0, 0, settings.width, settings.height);
    host.view = [[WKWebView alloc] initWithFrame:frame configuration:config];
    if (host.view == nil) startup_failed("impossibile creare la vista web");
    host.view.navigationDelegate = guard;
    host.view.UIDelegate = guard;
    // A WKWebView draws white until its first paint, and macOS 11 has no
    // public way to change that colour: the view stays transparent over the
    // window's own background, the page's colour, until the page has
    // painted (FQPageGuard). From macOS 12 the colour under the page is the
    // page's too.
    NSColor* background = ns_colour(settings.background);
    host.view.alphaValue = 0.0;
    if (@available(macOS 12.0, *)) host.view.underPageBackgroundColor = background;

    // The overlay title bar: the page runs under it to the window's top
    // edge, with the three buttons drawn over its top-left corner.
    host.window = [[NSWindow alloc]
        initWithContentRect:frame
                  styleMask:NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                            NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskFullSizeContentView
                    backing:NSBackingStoreBuffered
                      defer:NO];
    if (host.window == nil) startup_failed("impossibile creare la finestra");
    host.window.releasedWhenClosed = NO;
    host.window.backgroundColor = background;
    host.window.title = title;
    host.window.titleVisibility = NSWindowTitleHidden;
    host.window.titlebarAppearsTransparent = YES;
    host.window.appearance = [NSAppearance appearanceNamed:NSAppearanceNameDarkAqua];
    host.window.delegate = delegate;
    NSView* root = [[NSView alloc] initWithFrame:frame];
    host.view.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
    [root addSubview:host.view];
    host.window.contentView = root;
    add_drag_strip(host.window, root);
    [host.window center];
  } @catch (NSException* e) {
    startup_failed(utf8(e.reason ?: e.name));
  }

  app::Application application(host, std::move(base));
  messages.application = &application;
  host.application = &application;
  host.watch_close_signals();

  NSURL* start = [NSURL URLWithString:ns_string(kStartUri)];
  [host.view loadRequest:[NSURLRequest requestWithURL:start]];
  show_page_within(host.view, 3.0);

  // The window comes forward in applicationDidFinishLaunching:.
  [NSApp run];

  // The loop ends once the window is gone and no command runs any more
  // (window_closing): nothing is left to wait for.
  application.shutdown();
  return 0;
}

}  // namespace fq::host
