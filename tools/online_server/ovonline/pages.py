"""The pages the server answers with: one line of text in an ASP.NET-like HTML page."""

import html


def answer_page(text, title="WCUtil"):
    return ("<!DOCTYPE html>\r\n<html>\r\n<head><title>%s</title>\r\n"
            "<style type=\"text/css\">body { font-family: sans-serif; }</style>\r\n"
            "<script type=\"text/javascript\">var page = \"%s\";</script></head>\r\n"
            "<body>\r\n<form method=\"post\" id=\"form1\">\r\n<div>%s</div>\r\n</form>\r\n</body>\r\n</html>\r\n"
            % (html.escape(title), html.escape(title), html.escape(text))).encode("utf-8")


def error_page(status, reason):
    return answer_page("%d %s" % (status, reason), title="%d %s" % (status, reason))
