/*
 * Serves the fixed texts about each image service from one constant table, looked up by ApiSource.
 */
#include "pages/service_guide.h"

namespace glintridge {

const ServiceGuide& service_guide(ApiSource source) {
    // Rows must stand in the order ApiSource indexes and fill the fields by position. Being
    // static, the table outlives the returned reference.
    static constexpr PerSource<ServiceGuide> kGuides{{{
        {"pixabay.com", "/api/docs", "https://pixabay.com/api/docs/",
         "무료 · 100회/분", "3. 페이지 중간 'Your API Key' 복사", "", " 가입 (구글 가능) → ",
         "/api/docs 이동 → 'Your API Key' 복사"},
        {"pexels.com", "/api/new", "https://www.pexels.com/api/new/",
         "무료 · 200회/시간", "3. 'Create a new API Key' 클릭", "4. 생성된 키 복사", " 가입 → ",
         "/api/new 이동 → 설명 입력 → 'Generate Key' 클릭 → 키 복사"},
        {"unsplash.com", "/developers",
         "https://unsplash.com/oauth/applications", "무료 · 50회/시간",
         "3. 'New Application' 생성", "4. 'Access Key' 복사", " 가입 → ",
         "/developers → 'New Application' 생성 → Access Key 복사 (Secret Key 아님!)"},
    }}};
    return kGuides[source];
}

}  // namespace glintridge
