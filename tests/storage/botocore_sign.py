"""Signs request descriptions with botocore's S3 signer, at a fixed time.

Reads a JSON list of {"method", "path", "query": [[name, value]...], "body"} from
standard input; writes a JSON list of the Authorization values.
"""
import datetime
import json
import sys
import urllib.parse

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

FIXED = datetime.datetime(2013, 5, 24, 0, 0, 0)


class FixedClock(datetime.datetime):
    @classmethod
    def utcnow(cls):
        return FIXED


botocore.auth.datetime.datetime = FixedClock

cases = json.load(sys.stdin)
creds = Credentials(cases["access_key"], cases["secret_key"])
out = []
for case in cases["requests"]:
    url = "https://" + cases["host"] + urllib.parse.quote(case["path"], safe="/~")
    req = AWSRequest(method=case["method"], url=url, data=case["body"].encode(),
                     params=[(k, v) for k, v in case["query"]])
    botocore.auth.S3SigV4Auth(creds, "s3", cases["region"]).add_auth(req)
    out.append(req.headers["Authorization"])
json.dump(out, sys.stdout)
