// Exception classes of the system. Every failure is an exception; the boundary that
// catches it reports "<ClassName> Exception: <message>" through the logger, so each
// class carries the name it is reported under.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  virtual const char* ClassName() const { return "Exception"; }
};

#define TRAWL_EXCEPTION_CLASS(Name)                                  \
  class Name : public Exception {                                    \
   public:                                                           \
    explicit Name(const std::string& message) : Exception(message) {} \
    const char* ClassName() const override { return #Name; }         \
  }

TRAWL_EXCEPTION_CLASS(EConvertError);       // a text that is not the number or address it should be
TRAWL_EXCEPTION_CLASS(EInOutError);         // a file that cannot be read or written
TRAWL_EXCEPTION_CLASS(EListError);          // an index outside a list
TRAWL_EXCEPTION_CLASS(ERegistryException);  // the settings store refused a read or write
TRAWL_EXCEPTION_CLASS(EOSError);            // an operating system call failed
TRAWL_EXCEPTION_CLASS(EDatabaseError);      // the database refused an open or a statement
TRAWL_EXCEPTION_CLASS(EScriptError);        // a report script failed at run time

#undef TRAWL_EXCEPTION_CLASS

// The class name under which an exception is reported: ours carry it, anything else
// from the standard library or a third-party library is named by its demangled type.
std::string ExceptionClassName(const std::exception& e);

// "<ClassName> Exception: <message>", the one text every error report is made of.
std::string ExceptionText(const std::exception& e);
