cook:
  sourceHash:3348C43AEB49A099
  version:1
uuid:5A3E000000000001
