uuid:  7F 
importScale:2
  uuid: 1
