// Kernel exceptions: a reason text and the source place that raised it;
// FileEx marks failures of file operations.
#pragma once

namespace Nimb {

class Exception {
public:
    // reason is cut to 255 characters; file must be a static text.
    Exception(const char* file, int line, const char* reason);
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);
    virtual ~Exception();

    virtual const char* TypeName() const;
    virtual bool IsHardwareException() const;
    virtual const char* Description() const;
    virtual const char* Reason() const;

    int Line() const { return line_; }
    const char* File() const { return file_; }

protected:
    char description_[4096];
    char reason_[256];
    bool hardware_;
    int line_;
    const char* file_;
};

class FileEx : public Exception {
public:
    using Exception::Exception;
    const char* TypeName() const override;
};

}  // namespace Nimb
