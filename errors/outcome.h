#pragma once

#include <QString>

// Every error number the engine tells apart, in one place. The messaging
// numbers are those of the desktop messaging library the agent was first
// built on, so that logs keep reading the same; the file numbers are those of
// the file operations (path not found, permission denied, access error).
// A log line prints a number in signed 32-bit decimal, then the description.
enum class ErrorCode : qint32
{
    Ok = 0,

    // The messaging profile is unknown or badly formed, or the server refused
    // the credentials. The agent skips the profile for the rest of its run.
    LogonFailed = qint32(0x80040111),
    // An item asked for is not there: the source file of an attachment, or a
    // message that left the inbox meanwhile.
    NotFound = qint32(0x8004010F),
    // An operation that needs an open logon was called without one.
    NotInitialized = qint32(0x80040605),
    // A file could not be written (an attachment saved from a message).
    CallFailed = qint32(0x80004005),

    // The server or mail folder cannot be reached now: refused connection,
    // failed name lookup, time-out, TLS handshake or certificate failure,
    // connection lost. Nothing was done; try again in a later cycle.
    NetworkError = qint32(0x80040115),
    // The server answered "not now" (a 4xx reply), or the outgoing mail
    // folder could not take the message. Try again in a later cycle.
    Busy = qint32(0x8004010B),
    // The server refused the message for good (a 5xx reply other than to a
    // recipient), or the message could not be built from its parts.
    MessageRefused = qint32(0x80040604),

    // A recipient is not a valid address, or the server refused it for good.
    RecipientInvalid = 32014,

    // File operations, numbered as the agent's file errors always were.
    DeviceIOError = 57,
    DiskFull = 61,
    PermissionDenied = 70,
    FileAccessError = 75,
    PathNotFound = 76,
};

// The outcome of an operation: Ok, or an error number with its description.
// Descriptions carry the server's own reply where there is one, and never a
// password.
struct Outcome
{
    ErrorCode error = ErrorCode::Ok;
    QString description;

    bool ok() const { return error == ErrorCode::Ok; }
    qint32 number() const { return qint32(error); }

    // True for failures that say nothing about the item being handled (the
    // server or the folder is not available now): the item must be kept as it
    // is and tried again in a later cycle.
    bool isTransient() const
    {
        return error == ErrorCode::NetworkError || error == ErrorCode::Busy;
    }

    static Outcome success() { return {}; }
    static Outcome failure(ErrorCode error, const QString& description)
    {
        return {error, description};
    }
};
