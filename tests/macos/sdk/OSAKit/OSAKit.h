// The OSAKit classes the update installer uses, declared from Apple's OSAKit documentation for
// type-checking without the macOS SDK. Never shipped.

#pragma once
#import <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

@interface OSALanguage : NSObject
+ (nullable OSALanguage*)languageForName:(NSString*)name;
+ (nullable OSALanguage*)defaultLanguage;
@property (readonly, copy) NSString* name;
@end

@interface OSAScript : NSObject <NSCopying>
- (instancetype)initWithSource:(NSString*)source;
- (instancetype)initWithSource:(NSString*)source language:(nullable OSALanguage*)language;
- (BOOL)compileAndReturnError:(NSDictionary<NSString*, id>* _Nullable* _Nullable)errorInfo;
- (nullable NSAppleEventDescriptor*)executeAndReturnError:(NSDictionary<NSString*, id>* _Nullable* _Nullable)errorInfo;
@property (readonly, copy) NSString* source;
@end

NS_ASSUME_NONNULL_END
