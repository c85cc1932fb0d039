// Check-only stand-in for the macOS SDK's <WebKit/WebKit.h>: the WebKit
// classes and protocols the Cocoa host uses, declared from Apple's WebKit
// documentation with the macOS release each one appeared in. It is not the
// SDK's header: only what the host touches (and, for the check's own proof,
// one property newer than the deployment target) is here, with the
// nullability the documentation gives.
#pragma once

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include "../availability.h"

#pragma clang assume_nonnull begin

@class WKBackForwardList;
@class WKContentWorld;
@class WKFrameInfo;
@class WKNavigation;
@class WKNavigationAction;
@class WKScriptMessage;
@class WKUserContentController;
@class WKUserScript;
@class WKWebView;
@class WKWebViewConfiguration;
@class WKWebsiteDataStore;
@class WKWindowFeatures;

// ---- Content worlds ------------------------------------------------------------

FQ_MACOS(11.0)
@interface WKContentWorld : NSObject
+ (instancetype)new NS_UNAVAILABLE;
- (instancetype)init NS_UNAVAILABLE;
@property(class, nonatomic, readonly) WKContentWorld* pageWorld;
@property(class, nonatomic, readonly) WKContentWorld* defaultClientWorld;
+ (WKContentWorld*)worldWithName:(NSString*)name;
@property(nullable, nonatomic, readonly, copy) NSString* name;
@end

// ---- Frames and navigation -------------------------------------------------------

FQ_MACOS(10.10)
@interface WKFrameInfo : NSObject <NSCopying>
@property(nonatomic, readonly, getter=isMainFrame) BOOL mainFrame;
@property(nonatomic, readonly, copy) NSURLRequest* request;
@property(nonatomic, readonly, weak) WKWebView* webView FQ_MACOS(11.0);
@end

typedef NS_ENUM(NSInteger, WKNavigationType) {
  WKNavigationTypeLinkActivated,
  WKNavigationTypeFormSubmitted,
  WKNavigationTypeBackForward,
  WKNavigationTypeReload,
  WKNavigationTypeFormResubmitted,
  WKNavigationTypeOther = -1,
} FQ_MACOS(10.10);

FQ_MACOS(10.10)
@interface WKNavigationAction : NSObject
@property(nonatomic, readonly, copy) WKFrameInfo* sourceFrame;
@property(nullable, nonatomic, readonly, copy) WKFrameInfo* targetFrame;
@property(nonatomic, readonly) WKNavigationType navigationType;
@property(nonatomic, readonly, copy) NSURLRequest* request;
@end

typedef NS_ENUM(NSInteger, WKNavigationActionPolicy) {
  WKNavigationActionPolicyCancel,
  WKNavigationActionPolicyAllow,
} FQ_MACOS(10.10);

FQ_MACOS(10.10)
@interface WKNavigation : NSObject
@end

FQ_MACOS(10.10)
@interface WKWindowFeatures : NSObject
@end

@protocol WKNavigationDelegate <NSObject>
@optional
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler;
- (void)webView:(WKWebView*)webView didFinishNavigation:(null_unspecified WKNavigation*)navigation;
- (void)webView:(WKWebView*)webView
    didFailNavigation:(null_unspecified WKNavigation*)navigation
            withError:(NSError*)error;
- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(null_unspecified WKNavigation*)navigation
                       withError:(NSError*)error;
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView FQ_MACOS(10.11);
@end

@protocol WKUIDelegate <NSObject>
@optional
- (nullable WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures;
- (void)webViewDidClose:(WKWebView*)webView FQ_MACOS(10.11);
@end

// ---- Serving a scheme ------------------------------------------------------------

FQ_MACOS(10.13)
@protocol WKURLSchemeTask <NSObject>
@property(nonatomic, readonly, copy) NSURLRequest* request;
- (void)didReceiveResponse:(NSURLResponse*)response;
- (void)didReceiveData:(NSData*)data;
- (void)didFinish;
- (void)didFailWithError:(NSError*)error;
@end

FQ_MACOS(10.13)
@protocol WKURLSchemeHandler <NSObject>
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
@end

// ---- Scripts and messages ----------------------------------------------------------

typedef NS_ENUM(NSInteger, WKUserScriptInjectionTime) {
  WKUserScriptInjectionTimeAtDocumentStart,
  WKUserScriptInjectionTimeAtDocumentEnd,
} FQ_MACOS(10.10);

FQ_MACOS(10.10)
@interface WKUserScript : NSObject <NSCopying>
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly;
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly
                inContentWorld:(WKContentWorld*)contentWorld FQ_MACOS(11.0);
@property(nonatomic, readonly, copy) NSString* source;
@property(nonatomic, readonly) WKUserScriptInjectionTime injectionTime;
@property(nonatomic, readonly, getter=isForMainFrameOnly) BOOL forMainFrameOnly;
@end

FQ_MACOS(10.10)
@interface WKScriptMessage : NSObject
@property(nonatomic, readonly, copy) id body;
@property(nullable, nonatomic, readonly, weak) WKWebView* webView;
@property(nonatomic, readonly, copy) WKFrameInfo* frameInfo;
@property(nonatomic, readonly, copy) NSString* name;
@property(nonatomic, readonly) WKContentWorld* world FQ_MACOS(11.0);
@end

@protocol WKScriptMessageHandler <NSObject>
@required
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message;
@end

// The page's promise resolves with `reply` or rejects with `errorMessage`.
FQ_MACOS(11.0)
@protocol WKScriptMessageHandlerWithReply <NSObject>
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id _Nullable reply,
                                        NSString* _Nullable errorMessage))replyHandler;
@end

FQ_MACOS(10.10)
@interface WKUserContentController : NSObject <NSSecureCoding>
@property(nonatomic, readonly, copy) NSArray<WKUserScript*>* userScripts;
- (void)addUserScript:(WKUserScript*)userScript;
- (void)removeAllUserScripts;
- (void)addScriptMessageHandler:(id<WKScriptMessageHandler>)scriptMessageHandler
                           name:(NSString*)name;
- (void)addScriptMessageHandler:(id<WKScriptMessageHandler>)scriptMessageHandler
                   contentWorld:(WKContentWorld*)world
                           name:(NSString*)name FQ_MACOS(11.0);
- (void)addScriptMessageHandlerWithReply:(id<WKScriptMessageHandlerWithReply>)scriptMessageHandlerWithReply
                            contentWorld:(WKContentWorld*)contentWorld
                                    name:(NSString*)name FQ_MACOS(11.0);
- (void)removeScriptMessageHandlerForName:(NSString*)name;
- (void)removeScriptMessageHandlerForName:(NSString*)name
                             contentWorld:(WKContentWorld*)contentWorld FQ_MACOS(11.0);
- (void)removeAllScriptMessageHandlers FQ_MACOS(11.0);
@end

// ---- Data stores and configuration ---------------------------------------------------

FQ_MACOS(10.11)
@interface WKWebsiteDataStore : NSObject <NSSecureCoding>
+ (WKWebsiteDataStore*)defaultDataStore;
// Keeps nothing on disk: cookies, caches and storage live as long as it does.
+ (WKWebsiteDataStore*)nonPersistentDataStore;
@property(nonatomic, readonly, getter=isPersistent) BOOL persistent;
@end

FQ_MACOS(10.10)
@interface WKWebViewConfiguration : NSObject <NSSecureCoding, NSCopying>
@property(nonatomic, strong) WKUserContentController* userContentController;
@property(nonatomic, strong) WKWebsiteDataStore* websiteDataStore FQ_MACOS(10.11);
@property(nullable, nonatomic, copy) NSString* applicationNameForUserAgent FQ_MACOS(10.11);
@property(nonatomic) BOOL suppressesIncrementalRendering;
- (void)setURLSchemeHandler:(nullable id<WKURLSchemeHandler>)urlSchemeHandler
               forURLScheme:(NSString*)urlScheme FQ_MACOS(10.13);
- (nullable id<WKURLSchemeHandler>)urlSchemeHandlerForURLScheme:(NSString*)urlScheme
    FQ_MACOS(10.13);
@end

// ---- The view ---------------------------------------------------------------------------

FQ_MACOS(10.10)
@interface WKWebView : NSView
@property(nonatomic, readonly, copy) WKWebViewConfiguration* configuration;
@property(nullable, nonatomic, weak) id<WKNavigationDelegate> navigationDelegate;
@property(nullable, nonatomic, weak) id<WKUIDelegate> UIDelegate;
@property(nullable, nonatomic, readonly, copy) NSURL* URL;
@property(nullable, nonatomic, readonly, copy) NSString* title;
@property(nonatomic, readonly, getter=isLoading) BOOL loading;
// The colour shown where the page does not reach (null_resettable).
@property(null_resettable, nonatomic, copy) NSColor* underPageBackgroundColor FQ_MACOS(12.0);
// Whether Safari's Web Inspector may inspect the view.
@property(nonatomic, getter=isInspectable) BOOL inspectable FQ_MACOS(13.3);

- (instancetype)initWithFrame:(NSRect)frame
                configuration:(WKWebViewConfiguration*)configuration NS_DESIGNATED_INITIALIZER;
- (nullable instancetype)initWithCoder:(NSCoder*)coder NS_DESIGNATED_INITIALIZER;
- (nullable WKNavigation*)loadRequest:(NSURLRequest*)request;
- (nullable WKNavigation*)reload;
- (void)stopLoading;
- (void)evaluateJavaScript:(NSString*)javaScriptString
         completionHandler:(void (^_Nullable)(_Nullable id result,
                                              NSError* _Nullable error))completionHandler;
- (void)evaluateJavaScript:(NSString*)javaScriptString
                   inFrame:(nullable WKFrameInfo*)frame
            inContentWorld:(WKContentWorld*)contentWorld
         completionHandler:(void (^_Nullable)(_Nullable id result,
                                              NSError* _Nullable error))completionHandler
    FQ_MACOS(11.0);
// Runs `functionBody` as the body of an async function and hands over what
// its promise settles to.
- (void)callAsyncJavaScript:(NSString*)functionBody
                  arguments:(nullable NSDictionary<NSString*, id>*)arguments
                    inFrame:(nullable WKFrameInfo*)frame
             inContentWorld:(WKContentWorld*)contentWorld
          completionHandler:(void (^_Nullable)(_Nullable id result,
                                               NSError* _Nullable error))completionHandler
    FQ_MACOS(11.0);
@end

#pragma clang assume_nonnull end
