# The connector manager reads its server lists through the XML configuration component.
target_link_libraries(lw_connector PUBLIC lw_xmlparser)
